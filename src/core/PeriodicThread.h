#pragma once

#include "core/Thread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace pb {

/// A thread that runs a step at once and then once every period until it is stopped; stopping
/// ends the wait between two steps at once. The step runs on the thread only and must not throw.
/// Start and Stop: any thread but the step's own.
class TPeriodicThread {
public:
    TPeriodicThread() = default;
    /// Stops (see Stop).
    ~TPeriodicThread();
    TPeriodicThread(const TPeriodicThread&) = delete;
    TPeriodicThread& operator=(const TPeriodicThread&) = delete;

    /// Starts the thread (once; later calls do nothing). Throws std::system_error when it cannot
    /// be made.
    void Start(std::function<void()> step, std::chrono::milliseconds period, size_t stackSize);
    /// Waits for a running step to return, then ends the thread.
    void Stop();

private:
    void Loop();

    std::function<void()> m_step;
    std::chrono::milliseconds m_period { 0 };
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unique_ptr<TThread> m_thread;
};

} // namespace pb
