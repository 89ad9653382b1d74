#pragma once

// The operations of this folder (one-shot queries so far; printer lists and events, scanning,
// serial and TCP sessions as they come), entered in the program's handler table in one call.

#include "server/HandlerRegistry.h"

namespace pb::devices {

/// Enters a factory for every operation code this folder answers. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code already in the
/// table is replaced.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::devices
