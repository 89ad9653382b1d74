#pragma once

#include "core/AppFileStream.h"
#include "core/Json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
/// data), then services: what its feature hands its handlers (its watchers), held by reference,
/// so they must outlive every handler the factory makes.
template <class THandler, class... TServices> HandlerFactory FactoryOf(TServices&... services)
{
    return [&services...](SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data) {
        return std::unique_ptr<TSubscriber>(new THandler(dispatcher, code, id, std::move(data), services...));
    };
}

/// The table of operations: for each operation code its handler factory and what reaches it, the
/// "type" name of a text message or the magic bytes a binary message begins with. Each feature
/// folder enters its own operations once at start, every dispatcher reads the table; it is not
/// locked, so it must not change once connections run. A code or a name entered a second time, or
/// a magic that is empty, equal to another or the beginning of another, throws std::logic_error:
/// two features must never take each other's messages.
class THandlerRegistry {
public:
    /// Enters a text operation: a "type" equal to name, byte for byte (case matters, nothing is
    /// trimmed), reaches code.
    void Register(int code, std::string name, HandlerFactory factory);
    /// Enters a binary operation: a message that begins with magic reaches code; its body starts
    /// right after the magic.
    void RegisterBinary(int code, std::string magic, HandlerFactory factory);

    /// The code of the text operation named name, or -1.
    int CodeOfName(std::string_view name) const;
    /// The code of the binary operation whose magic the stream begins with, or -1. Reads from
    /// position 0 and leaves the stream at position 0.
    int CodeOfMagic(TStream& stream) const;
    /// Where the body of a binary operation's message starts (the length of its magic); 0 for a
    /// code that is not a binary operation.
    int64_t BodyOffset(int code) const;
    /// The factory of code, or null.
    const HandlerFactory* Find(int code) const;

private:
    struct TOperation {
        HandlerFactory factory;
        std::string magic; ///< empty for a text operation
    };

    void Enter(int code, std::string magic, HandlerFactory factory);

    std::map<int, TOperation> m_operations;
    std::map<std::string, int, std::less<>> m_names;
    std::map<std::string, int> m_magics;
    size_t m_longestMagic = 0;
};

} // namespace pb
