/*
 * Fills the handler table by letting each handler class enter its own operation codes; a new
 * handler class needs its own line here to be reachable.
 */
#include "devices/Handlers.h"

#include "devices/InfoPrintersHandler.h"
#include "devices/MiscHandler.h"
#include "devices/ScanJobHandler.h"
#include "devices/SerialHandler.h"
#include "devices/TcpHandler.h"

namespace pb::devices {

void RegisterHandlers(THandlerRegistry& registry)
{
    TMiscHandler::Register(registry);
    TInfoPrintersHandler::Register(registry);
    TScanJobHandler::Register(registry);
    TSerialHandler::Register(registry);
    TTcpHandler::Register(registry);
}

} // namespace pb::devices
