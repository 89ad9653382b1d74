#pragma once

// A fixed number of worker threads and a bounded queue of tasks for them: work that must not hold
// the GUI thread (it waits on the print spooler) and that any number of pages may ask for at
// once, while the threads and the tasks waiting for them stay within fixed bounds whatever the
// pages do.
//
// Thread: any thread; the destructor on none of the workers.

#include "core/Thread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pb {

class TBoundedWorkers {
public:
    /// Up to threads workers of stackSize each, made at the first task; at most waiting tasks
    /// wait for a free one.
    TBoundedWorkers(std::size_t threads, std::size_t waiting, std::size_t stackSize);
    /// Drops the waiting tasks unrun, waits for the running ones to return and ends the workers.
    ~TBoundedWorkers();
    TBoundedWorkers(const TBoundedWorkers&) = delete;
    TBoundedWorkers& operator=(const TBoundedWorkers&) = delete;

    /// Queues task for the next free worker. False, task dropped unrun, when the waiting tasks
    /// are at their bound already. Throws std::system_error when no worker can be made. A task
    /// that throws is reported on standard error; its worker goes on with the next.
    bool TryRun(std::function<void()> task);
    /// Waits until no task waits or runs, at most timeout; whether that came.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    void Work();

    const std::size_t m_maxThreads;
    const std::size_t m_maxWaiting;
    const std::size_t m_stackSize;
    std::mutex m_lock;
    std::condition_variable m_wake; ///< a task came, or the workers are to end
    std::condition_variable m_idle; ///< nothing waits or runs
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_running = 0;
    bool m_ending = false;
    std::vector<std::unique_ptr<TThread>> m_threads;
};

} // namespace pb
