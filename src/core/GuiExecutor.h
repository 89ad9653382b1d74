#pragma once

#include <functional>

namespace pb {

/// The road from any thread to the GUI thread, which owns windows, dispatchers and handlers.
class GuiExecutor {
public:
    virtual ~GuiExecutor() = default;

    /// Runs fn on the GUI thread and waits for it; an exception thrown by fn is rethrown in the
    /// caller. Called on the GUI thread itself, runs fn inline. Never call it while holding a
    /// watcher, handler, dispatcher or send lock (the GUI thread may be waiting for that lock).
    virtual void Invoke(const std::function<void()>& fn) = 0;
    /// Queues fn to run on the GUI thread later and returns at once. Exceptions escaping fn are
    /// reported and dropped on the GUI thread.
    virtual void Post(std::function<void()> fn) = 0;
    /// True when called on the GUI thread.
    virtual bool IsGuiThread() const = 0;
};

} // namespace pb
