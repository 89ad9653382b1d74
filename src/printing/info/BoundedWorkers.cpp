#include "printing/info/BoundedWorkers.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace pb {

TBoundedWorkers::TBoundedWorkers(std::size_t threads, std::size_t waiting, std::size_t stackSize)
    : m_maxThreads(threads)
    , m_maxWaiting(waiting)
    , m_stackSize(stackSize)
{
}

TBoundedWorkers::~TBoundedWorkers()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::unique_ptr<TThread>> threads;
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
        dropped.swap(m_waiting);
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    // Joined outside the lock: a worker takes it once more to see that it is to end.
    threads.clear();
    m_idle.notify_all();
}

bool TBoundedWorkers::TryRun(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        if (m_ending || m_waiting.size() >= m_maxWaiting)
            return false;
        // The workers are made at the first task; one that cannot be made is tried again at the
        // next, while those there already serve.
        while (m_threads.size() < m_maxThreads) {
            try {
                m_threads.push_back(std::make_unique<TThread>([this] { Work(); }, m_stackSize));
            } catch (const std::system_error&) {
                if (m_threads.empty())
                    throw;
                break;
            }
        }
        m_waiting.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

bool TBoundedWorkers::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    return m_idle.wait_for(lock, timeout, [&] { return m_waiting.empty() && m_running == 0; });
}

void TBoundedWorkers::Work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_ending || !m_waiting.empty(); });
        if (m_ending)
            return;
        std::function<void()> task = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "a worker's task ended by an exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "a worker's task ended by an unknown exception\n");
        }
        // What the task holds goes before it counts as done.
        task = nullptr;
        lock.lock();
        --m_running;
        if (m_running == 0 && m_waiting.empty())
            m_idle.notify_all();
    }
}

} // namespace pb
