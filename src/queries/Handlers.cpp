#include "queries/Handlers.h"

#include "queries/MiscHandler.h"

namespace pb::queries {

void RegisterHandlers(THandlerRegistry& registry)
{
    TMiscHandler::Register(registry);
}

} // namespace pb::queries
