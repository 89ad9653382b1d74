#pragma once

// The operations of this folder (print jobs and print-job groups), entered in the program's
// handler table in one call.

#include "server/HandlerRegistry.h"

namespace pb::printing {

/// Enters a factory for every operation code this folder answers. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code already in the
/// table is replaced.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::printing
