#include "printing/Handlers.h"

#include "printing/info/InfoPrintersHandler.h"
#include "printing/jobs/PrintJobGroupHandler.h"
#include "printing/jobs/PrintJobHandler.h"

namespace pb::printing {

void RegisterHandlers(THandlerRegistry& registry)
{
    TPrintJobHandler::Register(registry);
    TPrintJobGroupHandler::Register(registry);
    TInfoPrintersHandler::Register(registry);
}

} // namespace pb::printing
