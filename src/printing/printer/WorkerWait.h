#pragma once

// Runs a blocking call (a download, a network send) on a thread of its own while the calling
// thread goes on serving its events in a nested loop, so that other pages' requests are answered
// meanwhile. Nested loops end last-in, first-out: a call that ends while another page's wait runs
// on top returns once that one has returned.
//
// Thread: any thread; with a Qt application, its events are served only on the application's
// thread (elsewhere the caller just blocks until the call ends).

#include <chrono>
#include <functional>

class QEventLoop;

namespace pb {

/// Runs loop, a nested event loop of the application's thread, until it quits. The thread's event
/// dispatcher is woken first: Qt's glib dispatcher lets a nested loop sleep past the events that
/// were queued behind the one running it (another page's message that came at the same moment)
/// until something new is queued; woken, it delivers them at once. A job's waits (on a worker, the
/// serial open's retries, the office conversion) run their loops through it.
void ExecNestedLoop(QEventLoop& loop);

/// Runs work on a new thread and returns once it has ended; its exception, if any, is raised
/// again here. When limit passes first, cancel (if set) is called once on the calling thread and
/// the wait goes on until work ends: cancel must make work end soon (shut its socket down).
/// Returns false when the limit passed before work ended.
bool RunOnWorker(const std::function<void()>& work, std::chrono::milliseconds limit = std::chrono::milliseconds::max(),
    const std::function<void()>& cancel = {});

} // namespace pb
