#include "devices/Handlers.h"

#include "devices/MiscHandler.h"

namespace pb::devices {

void RegisterHandlers(THandlerRegistry& registry)
{
    TMiscHandler::Register(registry);
}

} // namespace pb::devices
