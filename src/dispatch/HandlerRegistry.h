#pragma once

#include "core/AppFileStream.h"
#include "core/Json.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace pb {

class SubscriberManager;
class TSubscriber;

/// What a new handler's constructor receives: the parameters of a text message, or the body
/// window of a binary message (which the handler then owns).
struct HandlerData {
    const Json* params = nullptr;
    std::unique_ptr<TAppFileStream> body;
};

/// Makes a handler; the handler does its whole work in its constructor.
using HandlerFactory = std::function<std::unique_ptr<TSubscriber>(
    SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data)>;

/// The factory of a handler whose constructor takes what a factory gets (dispatcher, code, id,
/// data).
template <class THandler> HandlerFactory FactoryOf()
{
    return [](SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data) {
        return std::unique_ptr<TSubscriber>(new THandler(dispatcher, code, id, std::move(data)));
    };
}

/// The table from operation code to handler factory. Filled once at start (later features add
/// their handlers), read by every dispatcher; not locked, so it must not change once connections run.
class THandlerRegistry {
public:
    void Register(int code, HandlerFactory factory) { m_factories[code] = std::move(factory); }
    const HandlerFactory* Find(int code) const
    {
        const auto it = m_factories.find(code);
        return it == m_factories.end() ? nullptr : &it->second;
    }

private:
    std::map<int, HandlerFactory> m_factories;
};

} // namespace pb
