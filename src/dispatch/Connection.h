#pragma once

#include "core/Stream.h"
#include "dispatch/ParsedText.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

/// What a message dispatcher needs of the WebSocket connection it serves. Implemented by the
/// server's connection thread; tests use a fake that records frames. A connection is always held
/// by shared_ptr: a dispatcher keeps only a weak reference, so a reply after the connection is
/// gone finds nothing, and one while it is ending finds it closed (it drops the message).
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    using TextEvent = std::function<void(const TParsedText& message)>;
    using BinaryEvent = std::function<void(TStream& message)>;
    using EndEvent = std::function<void()>;

    virtual ~TConnection() = default;

    /// Sends one text message. Any thread; takes the connection's send lock. A connection that
    /// has ended drops the message.
    virtual void SendText(std::string_view text) = 0;
    /// Sends one binary message. Same rules as SendText.
    virtual void SendBinary(std::string_view bytes) = 0;
    /// Sends one message whose bytes are first and then the parts of more, which the caller no
    /// longer needs: a text message when binary is false. The connection may keep them until
    /// they go out instead of joining them into one copy. Same rules as SendText.
    virtual void SendParts(bool binary, std::string first, std::vector<std::string> more)
    {
        for (const auto& part : more)
            first += part;
        if (binary)
            SendBinary(first);
        else
            SendText(first);
    }
    /// Installs the message entries; the connection calls them on the GUI thread, one message at a
    /// time, and calls onEnd on the GUI thread once when it ends. A text message is parsed
    /// (TParsedText::Parse) before it is handed to the GUI thread, on the connection's own thread.
    virtual void SetMessageEvents(TextEvent onText, BinaryEvent onBinary, EndEvent onEnd) = 0;
};

} // namespace pb
