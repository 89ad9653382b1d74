#include "scanning/Handlers.h"

#include "scanning/ScanJobHandler.h"

namespace pb::scanning {

void RegisterHandlers(THandlerRegistry& registry)
{
    TScanJobHandler::Register(registry);
}

} // namespace pb::scanning
