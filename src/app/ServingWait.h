#pragma once

// A wait of the GUI thread during which it keeps serving: the work runs on a thread of its own
// while the GUI thread runs a nested event loop, so pages' calls (invoked and posted from the
// connection threads) are answered meanwhile.

#include <functional>

namespace pb {

/// Runs work on a new thread and returns its result once it has ended, the GUI thread running a
/// nested event loop until then. work must end by itself within a bounded time (it is never
/// abandoned), must not touch GUI objects, and its exceptions come back to the caller. What runs
/// in the loop may run nested waits of its own. GUI thread (needs the GUI application); throws
/// std::system_error when no thread can be started.
bool RunWhileServing(const std::function<bool()>& work);

} // namespace pb
