#pragma once

// The operations of this folder (print jobs, print-job groups, printer lists and printer events), entered in the
// program's handler table in one call.

#include "dispatch/HandlerRegistry.h"
#include "printing/PrintingServices.h"

namespace pb::printing {

/// Enters every operation this folder answers, by name or magic and code; its handlers reach the
/// printer watchers through printing, which must outlive them. Called once by the start sequence
/// on the GUI thread, before the listener accepts connections; a code, name or magic already in
/// the table throws std::logic_error.
void RegisterHandlers(THandlerRegistry& registry, TPrintingServices& printing);

} // namespace pb::printing
