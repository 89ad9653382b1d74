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
    TThreads ended;
    {
        std::unique_lock lock(m_lock);
        m_ending = true;
        dropped.swap(m_waiting);
        // Each worker leaves its loop after its running task.
        m_idle.wait(lock, [&] { return m_threads.empty(); });
        ended.swap(m_ended);
    }
    ended.clear();
}

bool TBoundedWorkers::TryRun(std::function<void()> task)
{
    TThreads ended;
    {
        std::lock_guard guard(m_lock);
        if (m_ending || m_waiting.size() >= m_maxWaiting)
            return false;
        ended.swap(m_ended);
        m_waiting.push_back(std::move(task));
        if (m_threads.size() < m_maxThreads) {
            // The new worker waits for the lock before it looks at its place, so the place is
            // filled by then.
            const auto self = m_threads.emplace(m_threads.end());
            try {
                *self = std::make_unique<TThread>([this, self] { Work(self); }, m_stackSize);
            } catch (const std::system_error&) {
                m_threads.erase(self);
                // Those at work take the task; with none, nobody would.
                if (m_threads.empty()) {
                    m_waiting.pop_back();
                    throw;
                }
            }
        }
    }
    // Joined outside the lock: they have left their loop and only return.
    ended.clear();
    return true;
}

bool TBoundedWorkers::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    return m_idle.wait_for(lock, timeout, [&] { return m_waiting.empty() && m_running == 0; });
}

void TBoundedWorkers::Work(TThreads::iterator self)
{
    std::unique_lock lock(m_lock);
    while (!m_ending && !m_waiting.empty()) {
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
    }
    // Ends in the same hold of the lock that saw nothing waiting: whoever sees the workers idle
    // sees this one ended, and a task that comes later gets a new worker.
    m_ended.splice(m_ended.end(), m_threads, self);
    m_idle.notify_all();
}

} // namespace pb
