#pragma once

// The two abstract classes through which handlers and their dispatcher know each other, so the
// dispatcher may depend on every handler without a cycle.

#include "core/Json.h"
#include "core/Stream.h"

#include <memory>
#include <string>
#include <string_view>

namespace pb {

class GuiExecutor;
class Prompter;
class Subscriber;
class TCertificateStorage;
class TSessionCrypto;

/// Kinds of a further message handed to a running handler.
enum MessageKind : int { mkStream = 0, mkJson = 1 };

/// A further message for a running handler: the parsed parameters (kind 1) or the body window of
/// a binary message (kind 0). Valid only during the call.
struct MessageObject {
    const Json* params = nullptr;
    TStream* body = nullptr;
};

/// The dispatcher as handlers see it. The reply operations may be called from any thread; each
/// names the handler that sends (null for the dispatcher's own replies), so that nothing a
/// handler sends after its last reply goes out.
class SubscriberManager {
public:
    virtual ~SubscriberManager() = default;

    /// Sends {"id","type":"message","data":value}.
    virtual void SendDataMessage(const Subscriber* sender, const std::string& id, Json value) = 0;
    /// Sends the payload followed by the id's bytes as one binary message; the payload is kept
    /// until it goes out, not copied.
    virtual void SendBinaryMessage(const Subscriber* sender, const std::string& id, std::string payload) = 0;
    /// Writes the event-log line, then sends {"id","type":"error","data":text}.
    virtual void SendErrorMessage(const Subscriber* sender, const std::string& id, const std::string& text) = 0;
    /// Sends {"id","type":"message","last":true}; the handler is released afterwards.
    virtual void SendLastMessage(const Subscriber* sender, const std::string& id) = 0;

    /// The connection's session certificate and the decryption with it; lives as long as the
    /// dispatcher.
    virtual TSessionCrypto& SessionCrypto() = 0;
    /// The certificate authority that signs session certificates; may be absent in tests.
    virtual TCertificateStorage* CAStorage() const = 0;

    /// The origin of the page the connection serves (scheme://host[:port], as its upgrade request
    /// named it); empty when it named none.
    virtual const std::string& Origin() const = 0;

    virtual GuiExecutor& Gui() const = 0;
    virtual Prompter& Prompts() const = 0;
    /// A weak reference to this dispatcher, through which handlers reach it from any thread.
    virtual std::weak_ptr<SubscriberManager> WeakSelf() = 0;
};

/// The handler as the dispatcher sees it.
class Subscriber {
public:
    virtual ~Subscriber() = default;

    /// A further message with the handler's id; GUI thread.
    virtual void ReceiveMessage(const MessageObject& message, int kind) = 0;

private:
    friend class TSubscriberManager;
    // Set under the dispatcher's lock when the last reply went out; from then on the dispatcher
    // drops everything this handler sends.
    mutable bool m_finished = false;
};

} // namespace pb
