#include "devices/MiscHandler.h"

#include <stdexcept>

namespace pb {

TMiscHandler::TMiscHandler(SubscriberManager& dispatcher, int code, const std::string& id, HandlerData)
    : TSubscriber(dispatcher, id)
{
    Json reply = Json::object();
    try {
        switch (code) {
        case kPing:
            reply["pong"] = nullptr;
            break;
        default:
            throw std::invalid_argument("Error: Malformed message. Operation not supported or invalid message");
        }
    } catch (const std::exception& e) {
        SendError(e.what(), seReplyOnly);
        SendLast();
        return;
    }
    SendData(std::move(reply), true);
}

void TMiscHandler::Register(THandlerRegistry& registry)
{
    const HandlerFactory factory = [](SubscriberManager& d, int code, const std::string& id, HandlerData data) {
        return std::unique_ptr<TSubscriber>(new TMiscHandler(d, code, id, std::move(data)));
    };
    registry.Register(kPing, factory);
}

} // namespace pb
