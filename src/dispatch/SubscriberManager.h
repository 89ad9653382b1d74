#pragma once

#include "core/SessionCrypto.h"
#include "dispatch/Connection.h"
#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "dispatch/SubscriptionBase.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pb {

class EventLog;

/// What every dispatcher of the program shares: the event log, the GUI thread, the prompter, the
/// handler table and the certificate authority. All outlive every dispatcher.
struct TDispatcherContext {
    EventLog& log;
    GuiExecutor& gui;
    Prompter& prompter;
    const THandlerRegistry& handlers;
    TCertificateStorage* caStorage = nullptr;
};

/// The message dispatcher of one WebSocket connection: parses the envelope of each text and binary
/// message, creates the handler of its operation or passes the message to the handler running
/// under its id, and sends every reply. Entries, handler constructors, releases and the closing
/// step run on the GUI thread; replies may come from any thread and are serialised by one lock
/// (taken before the connection's send lock). The dispatcher keeps itself alive from Create until
/// its closing step has run and the handler releases queued before it are done.
class TSubscriberManager final : public SubscriberManager, public std::enable_shared_from_this<TSubscriberManager> {
public:
    static constexpr const char* kIdNotFound = "Error: Malformed message. ID not found";
    static constexpr const char* kNotSupported = "Error: Malformed message. Operation not supported or invalid message";
    static constexpr const char* kNoId = "NO_ID";
    /// The error text of a message refused by a bound of its JSON (core/Json.h) begins with this;
    /// the bound's own text follows.
    static constexpr const char* kRefusedPrefix = "Error: Malformed message. ";

    /// Ids are cut to this many characters in event-log lines, so a page cannot grow the log by
    /// its ids.
    static constexpr size_t kMaxLoggedId = 256;

    /// Creates the dispatcher of the page at origin and installs its entries and closing step as
    /// the connection's events. The connection must be held by shared_ptr (std::logic_error
    /// otherwise); the dispatcher keeps a weak reference to it.
    static std::shared_ptr<TSubscriberManager> Create(
        const TDispatcherContext& context, TConnection& connection, std::string origin = {});
    ~TSubscriberManager() override;

    /// Entry for one complete text message, parsed (TParsedText::Parse) on the connection's thread
    /// (GUI thread). Malformed input that the protocol does not answer (not JSON, not an object,
    /// an unusable id, data that is not JSON) throws. A message whose envelope or parameters pass
    /// a bound of ParseJson (too deep, too many keys, too dense) gets an error reply
    /// (kRefusedPrefix and the bound) under its id ("NO_ID" when none was read), and the last
    /// reply unless a handler runs under that id. The checks go in this order: the envelope's
    /// bound, its failure, its id, the operation of its "type" in the handler table, the bound
    /// of the parameters, their failure.
    void ProcessTextMessage(const TParsedText& message);
    /// Entry for one complete binary message (GUI thread); the stream is valid during the call only.
    void ProcessBinaryMessage(TStream& stream);
    /// The operation code of the binary operation whose magic begins the message, -1 for none or
    /// for fewer than 15 bytes; leaves the stream at position 0.
    int GetBinaryOperationType(TStream& stream) const;

    void SendDataMessage(const Subscriber* sender, const std::string& id, Json value) override;
    void SendBinaryMessage(const Subscriber* sender, const std::string& id, std::string payload) override;
    void SendErrorMessage(const Subscriber* sender, const std::string& id, const std::string& text) override;
    void SendLastMessage(const Subscriber* sender, const std::string& id) override;

    TSessionCrypto& SessionCrypto() override { return m_sessionCrypto; }
    TCertificateStorage* CAStorage() const override { return m_context.caStorage; }

    const std::string& Origin() const override { return m_origin; }
    GuiExecutor& Gui() const override { return m_context.gui; }
    Prompter& Prompts() const override { return m_context.prompter; }
    std::weak_ptr<SubscriberManager> WeakSelf() override { return weak_from_this(); }

    /// The closing step: marks the dispatcher closed and releases every handler (GUI thread).
    void Close();

    /// For tests and diagnostics: how many handlers await messages or events.
    size_t RunningHandlerCount() const;
    bool HasHandler(const std::string& id) const;

private:
    TSubscriberManager(const TDispatcherContext& context, TConnection& connection, std::string origin);

    void Dispatch(const std::string& id, int code, HandlerData data, const MessageObject& message, int kind);
    void RefuseMessage(const std::string& id, const std::string& reason);
    static std::string LastFrame(const std::string& id);
    void ReleaseLater(std::shared_ptr<TSubscriber> handler);
    // Sends text when the dispatcher is open and the sender has not finished; caller holds m_lock.
    bool CanSendLocked(const Subscriber* sender) const;

    // Sends through the connection when it still exists; caller holds m_lock.
    void SendTextLocked(std::string_view text);
    // Takes m_lock and sends the parts as one message when the sender may send.
    void SendParts(const Subscriber* sender, bool binary, std::string first, std::vector<std::string> more);

    const TDispatcherContext m_context;
    const std::weak_ptr<TConnection> m_connection;
    const std::string m_origin;
    TSessionCrypto m_sessionCrypto;

    mutable std::mutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<TSubscriber>> m_handlers;
    std::string m_idUnderCreation;
    bool m_creationFinished = false;
    bool m_closed = false;
    std::shared_ptr<TSubscriberManager> m_self;
};

} // namespace pb
