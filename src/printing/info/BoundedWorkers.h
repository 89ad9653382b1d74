#pragma once

// A bounded number of worker threads and a bounded queue of tasks for them: work that must not
// hold the GUI thread (it waits on the print spooler) and that any number of pages may ask for at
// once, while the threads and the tasks waiting for them stay within fixed bounds whatever the
// pages do. A worker is made when a task comes and fewer are at work, takes the tasks that wait
// and ends when none does (it is joined at the next task): an idle program has no worker at work,
// and what a thread keeps of its own (libcups keeps per thread the print server it found first) is
// never older than a spell of work.
//
// Thread: any thread; the destructor on none of the workers.

#include "core/Thread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace pb {

class TBoundedWorkers {
public:
    /// Up to threads workers of stackSize each at once; at most waiting tasks wait for one.
    TBoundedWorkers(std::size_t threads, std::size_t waiting, std::size_t stackSize);
    /// Drops the waiting tasks unrun, waits for the running ones to return and ends the workers.
    ~TBoundedWorkers();
    TBoundedWorkers(const TBoundedWorkers&) = delete;
    TBoundedWorkers& operator=(const TBoundedWorkers&) = delete;

    /// Queues task for the next free worker. False, task dropped unrun, when the waiting tasks
    /// are at their bound already. Throws std::system_error when no worker is at work and none can
    /// be made. A task that throws is reported on standard error; its worker goes on with the
    /// next.
    bool TryRun(std::function<void()> task);
    /// Waits until no task waits or runs, at most timeout; whether that came.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    using TThreads = std::list<std::unique_ptr<TThread>>;

    /// The loop of the worker whose thread is at self in m_threads.
    void Work(TThreads::iterator self);

    const std::size_t m_maxThreads;
    const std::size_t m_maxWaiting;
    const std::size_t m_stackSize;
    std::mutex m_lock;
    std::condition_variable m_wake; ///< a task came, or the workers are to end
    std::condition_variable m_idle; ///< nothing waits or runs, or a worker ended
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_running = 0;
    bool m_ending = false;
    TThreads m_threads; ///< the workers at work
    TThreads m_ended; ///< workers that left their loop, to be joined outside the lock
};

} // namespace pb
