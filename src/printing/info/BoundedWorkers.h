#pragma once

// A bounded number of worker threads and a bounded queue of tasks for them: work that must not
// hold the GUI thread (it waits on the print spooler) and that any number of pages may ask for at
// once, while the threads and the tasks waiting for them stay within fixed bounds whatever the
// pages do. A worker is made when a task comes and fewer are at work, takes the tasks that wait
// and ends when none does: an idle program has no worker thread, and what a thread keeps of its
// own (libcups keeps per thread the print server it found first) is never older than a spell of
// work. Workers are detached threads: nobody joins them, and the end of the program waits for none.
//
// Thread: any thread; the destructor on none of the workers.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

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
    struct TState;
    /// The worker loop; the worker holds its share of the state, so that the state outlives its
    /// last step even when the workers' owner is gone by then.
    static void Work(const std::shared_ptr<TState>& state);
    static void* Trampoline(void* share);

    const std::shared_ptr<TState> m_state;
};

} // namespace pb
