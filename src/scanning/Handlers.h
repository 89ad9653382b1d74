#pragma once

// The operations of this folder (scan jobs), entered in the program's handler table in one call.

#include "dispatch/HandlerRegistry.h"
#include "scanning/ScanningServices.h"

namespace pb::scanning {

/// Enters every operation this folder answers, by name and code; its handlers reach the scanners
/// watcher through scanning, which must outlive them. Called once by the start sequence on the
/// GUI thread, before the listener accepts connections; a code or name already in the table
/// throws std::logic_error.
void RegisterHandlers(THandlerRegistry& registry, TScanningServices& scanning);

} // namespace pb::scanning
