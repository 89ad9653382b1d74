/*
 * Enters the print-job and job-group handlers by calling each class's own Register on the given
 * registry.
 */
#include "printing/Handlers.h"

#include "printing/PrintJobGroupHandler.h"
#include "printing/PrintJobHandler.h"

namespace pb::printing {

void RegisterHandlers(THandlerRegistry& registry)
{
    TPrintJobHandler::Register(registry);
    TPrintJobGroupHandler::Register(registry);
}

} // namespace pb::printing
