#pragma once

// The operations of this folder (serial and TCP sessions), entered in the program's handler table in one call.

#include "dispatch/HandlerRegistry.h"

namespace pb::sessions {

/// Enters a factory for every operation code this folder answers. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code already in the
/// table is replaced.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::sessions
