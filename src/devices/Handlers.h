#pragma once

// The operations of this folder (one-shot queries, serial and TCP sessions; printer lists and
// events and scanning as they come), entered in the program's handler table in one call.

#include "server/HandlerRegistry.h"

#include <memory>
#include <string>
#include <utility>

namespace pb::devices {

using pb::FactoryOf;

/// Enters a factory for every operation code this folder answers. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code already in the
/// table is replaced.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::devices
