/*
 * Runs a step repeatedly on its own thread; a flag under the mutex, paired with a condition
 * variable, lets Stop cut the wait between steps short.
 */
#include "core/PeriodicThread.h"

namespace pb {

TPeriodicThread::~TPeriodicThread()
{
    Stop();
}

void TPeriodicThread::Start(std::function<void()> step, std::chrono::milliseconds period, size_t stackSize)
{
    if (m_thread)
        return;
    m_step = std::move(step);
    m_period = period;
    m_thread = std::make_unique<TThread>([this] { Loop(); }, stackSize);
}

void TPeriodicThread::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread)
        m_thread->Join();
}

void TPeriodicThread::Loop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        // The step runs unlocked, so Stop can set the flag during a long one; the period counts
        // from the step's end.
        lock.unlock();
        m_step();
        lock.lock();
        m_wake.wait_for(lock, m_period, [&] { return m_stopping; });
    }
}

} // namespace pb
