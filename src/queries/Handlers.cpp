/*
 * Registers the one-shot question handler with the scanning services it needs.
 */
#include "queries/Handlers.h"

#include "queries/MiscHandler.h"

namespace pb::queries {

void RegisterHandlers(THandlerRegistry& registry, TScanningServices& scanning)
{
    TMiscHandler::Register(registry, scanning);
}

} // namespace pb::queries
