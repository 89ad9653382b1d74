#include "sessions/Handlers.h"

#include "sessions/SerialHandler.h"
#include "sessions/TcpHandler.h"

namespace pb::sessions {

void RegisterHandlers(THandlerRegistry& registry)
{
    TSerialHandler::Register(registry);
    TTcpHandler::Register(registry);
}

} // namespace pb::sessions
