#include "printing/Handlers.h"

#include "printing/info/InfoPrintersHandler.h"
#include "printing/jobs/PrintJobGroupHandler.h"
#include "printing/jobs/PrintJobHandler.h"

namespace pb::printing {

void RegisterHandlers(THandlerRegistry& registry, TPrintingServices& printing)
{
    TPrintJobHandler::Register(registry, printing);
    TPrintJobGroupHandler::Register(registry);
    TInfoPrintersHandler::Register(registry, printing);
}

} // namespace pb::printing
