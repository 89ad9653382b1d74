#pragma once

// The operations of this folder (print jobs, print-job groups, printer lists and printer events), entered in the
// program's handler table in one call.

#include "dispatch/HandlerRegistry.h"

namespace pb::printing {

/// Enters a factory for every operation code this folder answers. Called once by the start
/// sequence on the GUI thread, before the listener accepts connections; a code already in the
/// table is replaced.
void RegisterHandlers(THandlerRegistry& registry);

} // namespace pb::printing
