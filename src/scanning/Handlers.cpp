#include "scanning/Handlers.h"

#include "scanning/ScanJobHandler.h"

namespace pb::scanning {

void RegisterHandlers(THandlerRegistry& registry, TScanningServices& scanning)
{
    TScanJobHandler::Register(registry, scanning);
}

} // namespace pb::scanning
