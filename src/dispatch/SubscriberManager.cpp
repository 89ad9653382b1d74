#include "dispatch/SubscriberManager.h"

#include "core/GuiExecutor.h"
#include "platform/EventLog.h"

#include <stdexcept>

namespace pb {

namespace {

// The id as the event log gets it: its first kMaxLoggedId characters (UTF-8 sequences are kept
// whole).
std::string LoggedId(const std::string& id)
{
    size_t characters = 0;
    for (size_t i = 0; i < id.size(); ++i) {
        if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80 && characters++ == TSubscriberManager::kMaxLoggedId)
            return id.substr(0, i);
    }
    return id;
}

// A binary message: the operation's magic and body, two bytes never read, the id.
constexpr int64_t kMinBinaryMessage = 15;
constexpr int64_t kIdLength = 8;
constexpr int64_t kTrailerLength = 10;

} // namespace

std::shared_ptr<TSubscriberManager> TSubscriberManager::Create(
    const TDispatcherContext& context, TConnection& connection, std::string origin)
{
    if (connection.weak_from_this().expired())
        throw std::logic_error("a dispatcher's connection must be held by shared_ptr");
    std::shared_ptr<TSubscriberManager> dispatcher(new TSubscriberManager(context, connection, std::move(origin)));
    dispatcher->m_self = dispatcher;
    std::weak_ptr<TSubscriberManager> weak = dispatcher;
    connection.SetMessageEvents(
        [weak](const TParsedText& message) {
            if (auto self = weak.lock())
                self->ProcessTextMessage(message);
        },
        [weak](TStream& message) {
            if (auto self = weak.lock())
                self->ProcessBinaryMessage(message);
        },
        [weak] {
            if (auto self = weak.lock())
                self->Close();
        });
    return dispatcher;
}

TSubscriberManager::TSubscriberManager(const TDispatcherContext& context, TConnection& connection, std::string origin)
    : m_context(context)
    , m_connection(connection.weak_from_this())
    , m_origin(std::move(origin))
{
}

void TSubscriberManager::SendTextLocked(std::string_view text)
{
    if (const auto connection = m_connection.lock())
        connection->SendText(text);
}

TSubscriberManager::~TSubscriberManager() = default;

int TSubscriberManager::GetBinaryOperationType(TStream& stream) const
{
    stream.SetPosition(0);
    if (stream.Size() < kMinBinaryMessage)
        return -1;
    return m_context.handlers.CodeOfMagic(stream);
}

void TSubscriberManager::ProcessTextMessage(const TParsedText& message)
{
    const auto keepAlive = shared_from_this();
    if (message.envelopeBound) {
        RefuseMessage(message.readId, *message.envelopeBound);
        return;
    }
    if (message.envelopeFailure)
        std::rethrow_exception(message.envelopeFailure);
    if (!message.hasId) {
        SendErrorMessage(nullptr, kNoId, kIdNotFound);
        return;
    }
    const int code = message.type ? m_context.handlers.CodeOfName(*message.type) : -1;
    if (code == -1) {
        SendErrorMessage(nullptr, message.id, kNotSupported);
        return;
    }
    if (message.paramsBound) {
        RefuseMessage(message.id, *message.paramsBound);
        return;
    }
    if (message.paramsFailure)
        std::rethrow_exception(message.paramsFailure);
    Dispatch(
        message.id, code, HandlerData { &message.params, nullptr }, MessageObject { &message.params, nullptr }, mkJson);
}

void TSubscriberManager::ProcessBinaryMessage(TStream& stream)
{
    const auto keepAlive = shared_from_this();
    const int64_t size = stream.Size();
    if (size < kMinBinaryMessage) {
        SendErrorMessage(nullptr, kNoId, kIdNotFound);
        return;
    }
    stream.SetPosition(size - kIdLength);
    const std::string id = stream.ReadString(kIdLength);
    const int code = GetBinaryOperationType(stream);
    if (code == -1) {
        SendErrorMessage(nullptr, id, kNotSupported);
        return;
    }
    const int64_t start = m_context.handlers.BodyOffset(code);
    auto window = std::make_unique<TAppFileStream>(stream, start, size - kTrailerLength);
    TAppFileStream* body = window.get();
    Dispatch(id, code, HandlerData { nullptr, std::move(window) }, MessageObject { nullptr, body }, mkStream);
}

void TSubscriberManager::RefuseMessage(const std::string& id, const std::string& reason)
{
    SendErrorMessage(nullptr, id, kRefusedPrefix + reason);
    const std::string frame = LastFrame(id);
    std::lock_guard guard(m_lock);
    // A handler that runs under the id (or is being made) goes on: only its message is refused.
    if (CanSendLocked(nullptr) && !m_handlers.contains(id) && m_idUnderCreation != id)
        SendTextLocked(frame);
}

void TSubscriberManager::Dispatch(
    const std::string& id, int code, HandlerData data, const MessageObject& message, int kind)
{
    std::shared_ptr<TSubscriber> running;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_handlers.find(id);
        if (it != m_handlers.end())
            running = it->second;
    }
    if (running) {
        // The share taken above keeps the handler alive until this call returns, even when it
        // sends its last reply and a queued release runs inside a nested loop of the call.
        running->ReceiveMessage(message, kind);
        return;
    }

    const HandlerFactory* factory = m_context.handlers.Find(code);
    if (!factory) {
        SendErrorMessage(nullptr, id, kNotSupported);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_idUnderCreation = id;
        m_creationFinished = false;
    }
    std::shared_ptr<TSubscriber> handler;
    try {
        handler = (*factory)(*this, code, id, std::move(data));
    } catch (...) {
        std::lock_guard guard(m_lock);
        m_idUnderCreation.clear();
        throw;
    }
    std::shared_ptr<TSubscriber> finished;
    {
        std::lock_guard guard(m_lock);
        if (handler) {
            if (m_creationFinished || m_closed)
                finished = std::move(handler);
            else
                m_handlers[id] = std::move(handler);
        }
        m_idUnderCreation.clear();
        m_creationFinished = false;
    }
    // Released here, on the GUI thread, outside the lock: its constructor has returned.
    finished.reset();
}

bool TSubscriberManager::CanSendLocked(const Subscriber* sender) const
{
    return !m_closed && !(sender && sender->m_finished);
}

void TSubscriberManager::SendDataMessage(const Subscriber* sender, const std::string& id, Json value)
{
    std::vector<std::string> more;
    Json reply;
    reply["id"] = id;
    reply["type"] = "message";
    reply["data"] = std::move(value);
    std::string text = DumpJsonPieces(reply, more);
    SendParts(sender, false, std::move(text), std::move(more));
}

void TSubscriberManager::SendBinaryMessage(const Subscriber* sender, const std::string& id, std::string payload)
{
    // The id follows the payload as a part of its own: the payload is kept as it is, not copied.
    SendParts(sender, true, std::move(payload), { id });
}

void TSubscriberManager::SendParts(
    const Subscriber* sender, bool binary, std::string first, std::vector<std::string> more)
{
    std::lock_guard guard(m_lock);
    if (!CanSendLocked(sender))
        return;
    if (const auto connection = m_connection.lock())
        connection->SendParts(binary, std::move(first), std::move(more));
}

void TSubscriberManager::SendErrorMessage(const Subscriber* sender, const std::string& id, const std::string& text)
{
    m_context.log.Write(EventType::Error, "Job ID " + LoggedId(id) + "\r\nAdditional info: " + text);
    Json reply;
    reply["id"] = id;
    reply["type"] = "error";
    reply["data"] = text;
    const std::string frame = DumpJson(reply);
    std::lock_guard guard(m_lock);
    if (CanSendLocked(sender))
        SendTextLocked(frame);
}

std::string TSubscriberManager::LastFrame(const std::string& id)
{
    Json reply;
    reply["id"] = id;
    reply["type"] = "message";
    reply["last"] = true;
    return DumpJson(reply);
}

void TSubscriberManager::SendLastMessage(const Subscriber* sender, const std::string& id)
{
    const std::string frame = LastFrame(id);
    std::shared_ptr<TSubscriber> released;
    {
        std::lock_guard guard(m_lock);
        if (!CanSendLocked(sender))
            return;
        const auto it = m_handlers.find(id);
        const bool registered = it != m_handlers.end() && (!sender || it->second.get() == sender);
        const bool underCreation = !registered && !m_idUnderCreation.empty() && id == m_idUnderCreation;
        if (!registered && !underCreation)
            return;
        SendTextLocked(frame);
        if (registered) {
            it->second->m_finished = true;
            released = std::move(it->second);
            m_handlers.erase(it);
        } else {
            m_creationFinished = true;
            if (sender)
                sender->m_finished = true;
        }
    }
    if (released)
        ReleaseLater(std::move(released));
}

void TSubscriberManager::ReleaseLater(std::shared_ptr<TSubscriber> handler)
{
    // Handlers are released on the GUI thread only, never under the lock, and only once the call
    // running in them has returned (a running call holds its own share).
    m_context.gui.Post([self = shared_from_this(), handler = std::move(handler)]() mutable { handler.reset(); });
}

void TSubscriberManager::Close()
{
    std::unordered_map<std::string, std::shared_ptr<TSubscriber>> handlers;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        handlers.swap(m_handlers);
    }
    // Each handler withdraws its subscriptions and stops its threads in its destructor.
    for (auto& entry : handlers)
        entry.second.reset();
    handlers.clear();
    // The dispatcher goes last, after every release queued before this point.
    m_context.gui.Post([self = std::move(m_self)] {});
}

size_t TSubscriberManager::RunningHandlerCount() const
{
    std::lock_guard guard(m_lock);
    return m_handlers.size();
}

bool TSubscriberManager::HasHandler(const std::string& id) const
{
    std::lock_guard guard(m_lock);
    return m_handlers.count(id) != 0;
}

} // namespace pb
