#include "dispatch/SubscriberManager.h"

#include "core/GuiExecutor.h"
#include "platform/EventLog.h"

#include <stdexcept>

namespace pb {

namespace {

std::string IdText(const Json& id)
{
    if (id.is_string())
        return id.get<std::string>();
    if (id.is_number_integer() || id.is_number_unsigned() || id.is_number_float() || id.is_boolean())
        return id.dump();
    throw std::invalid_argument("request id is not a string or a number");
}

// What a parsed value may cost beyond its text, so that a page cannot make the dispatcher hold
// many times a message's size: every message may cost a fixed allowance, beyond that a few bytes
// of memory per byte of text. A parsed JSON value costs about 16 times the text of a dense array
// of small values and about once the text of a string, so only messages that are large and dense
// reach the bound, and they are dropped like malformed ones.
constexpr size_t kParseCostFactor = 4;
constexpr size_t kParseCostAllowance = 1024 * 1024;

// The cost of one parse event in bytes: the value and its place in the parent, and any text it holds.
size_t ParseEventCost(Json::parse_event_t event, const Json& value)
{
    switch (event) {
    case Json::parse_event_t::object_start:
    case Json::parse_event_t::array_start:
        return 64;
    case Json::parse_event_t::key:
        return 48 + value.get_ref<const std::string&>().size();
    case Json::parse_event_t::value:
        return 32 + (value.is_string() ? value.get_ref<const std::string&>().size() : 0);
    default:
        return 0;
    }
}

// Parses the parameters of a message; throws std::length_error when they would cost more than
// the bound above.
Json ParseBounded(std::string_view text)
{
    const size_t budget = kParseCostFactor * text.size() + kParseCostAllowance;
    size_t cost = 0;
    return Json::parse(text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& value) {
        cost += ParseEventCost(event, value);
        if (cost > budget)
            throw std::length_error("message too costly to parse");
        return true;
    });
}

// Parses an envelope keeping only what the dispatcher reads: the keys "id", "type" and "data" of
// a top-level object, without their contents when they are objects or arrays (such a value is
// unusable as any of the three, and stays as an empty one so that it is refused as before).
Json ParseEnvelope(std::string_view text)
{
    bool topIsObject = false;
    return Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json& value) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth == 0)
                topIsObject = event == Json::parse_event_t::object_start;
            return depth == 0 || (depth == 1 && topIsObject);
        case Json::parse_event_t::key: {
            const auto& key = value.get_ref<const std::string&>();
            return depth == 1 && topIsObject && (key == "id" || key == "type" || key == "data");
        }
        case Json::parse_event_t::value:
            return depth == 0 || (depth == 1 && topIsObject);
        default:
            return true;
        }
    });
}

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
    const TDispatcherContext& context, TConnection& connection)
{
    if (connection.weak_from_this().expired())
        throw std::logic_error("a dispatcher's connection must be held by shared_ptr");
    std::shared_ptr<TSubscriberManager> dispatcher(new TSubscriberManager(context, connection));
    dispatcher->m_self = dispatcher;
    std::weak_ptr<TSubscriberManager> weak = dispatcher;
    connection.SetMessageEvents(
        [weak](const std::string& text) {
            if (auto self = weak.lock())
                self->ProcessTextMessage(text);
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

TSubscriberManager::TSubscriberManager(const TDispatcherContext& context, TConnection& connection)
    : m_context(context)
    , m_connection(connection.weak_from_this())
{
}

void TSubscriberManager::SendTextLocked(std::string_view text)
{
    if (const auto connection = m_connection.lock())
        connection->SendText(text);
}

TSubscriberManager::~TSubscriberManager() = default;

int TSubscriberManager::GetOperationType(const Json& envelope) const
{
    const auto it = envelope.find("type");
    if (it == envelope.end() || !it->is_string())
        return -1;
    return m_context.handlers.CodeOfName(it->get_ref<const std::string&>());
}

int TSubscriberManager::GetBinaryOperationType(TStream& stream) const
{
    stream.SetPosition(0);
    if (stream.Size() < kMinBinaryMessage)
        return -1;
    return m_context.handlers.CodeOfMagic(stream);
}

void TSubscriberManager::ProcessTextMessage(const std::string& text)
{
    const auto keepAlive = shared_from_this();
    const Json envelope = ParseEnvelope(text);
    if (!envelope.is_object())
        throw std::invalid_argument("message is not a JSON object");
    const auto idIt = envelope.find("id");
    if (idIt == envelope.end()) {
        SendErrorMessage(nullptr, kNoId, kIdNotFound);
        return;
    }
    const std::string id = IdText(*idIt);
    const int code = GetOperationType(envelope);
    if (code == -1) {
        SendErrorMessage(nullptr, id, kNotSupported);
        return;
    }
    const auto dataIt = envelope.find("data");
    const Json params = ParseBounded(dataIt != envelope.end() && dataIt->is_string()
            ? std::string_view(dataIt->get_ref<const std::string&>())
            : std::string_view("{}"));
    Dispatch(id, code, HandlerData { &params, nullptr }, MessageObject { &params, nullptr }, mkJson);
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
    Json reply;
    reply["id"] = id;
    reply["type"] = "message";
    reply["data"] = std::move(value);
    const std::string text = DumpJson(reply);
    std::lock_guard guard(m_lock);
    if (CanSendLocked(sender))
        SendTextLocked(text);
}

void TSubscriberManager::SendBinaryMessage(const Subscriber* sender, const std::string& id, std::string_view payload)
{
    std::string frame;
    frame.reserve(payload.size() + id.size());
    frame.append(payload);
    frame.append(id);
    std::lock_guard guard(m_lock);
    if (!CanSendLocked(sender))
        return;
    if (const auto connection = m_connection.lock())
        connection->SendBinaryOwned(std::move(frame));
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

void TSubscriberManager::SendLastMessage(const Subscriber* sender, const std::string& id)
{
    Json reply;
    reply["id"] = id;
    reply["type"] = "message";
    reply["last"] = true;
    const std::string frame = DumpJson(reply);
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
