#pragma once

// The operations of this folder (serial and TCP sessions), entered in the program's handler table in one call.

#include "dispatch/HandlerRegistry.h"

namespace pb::sessions {

/// Enters every operation this folder answers, by name and code. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code or name already in
/// the table throws std::logic_error.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::sessions
