#include "printing/info/InfoPrintersHandler.h"

#include "core/AppUtils.h"
#include "printing/Handlers.h"
#include "printing/printer/AppPrinters.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>

namespace pb {

namespace {

// ---- converters ------------------------------------------------------------------------------

std::runtime_error NotOfKind(const TWmiValue& value, const char* kind)
{
    return std::runtime_error("'" + WmiValueToText(value) + "' is not a valid " + kind + " value");
}

/// The value as an unsigned number; nothing for a negative one. Raises for what is not a number
/// or is above max.
std::optional<uint64_t> UnsignedOf(const TWmiValue& value, uint64_t max, const char* kind)
{
    std::optional<uint64_t> number;
    if (const auto* u = std::get_if<uint64_t>(&value.data)) {
        number = *u;
    } else if (const auto* i = std::get_if<int64_t>(&value.data)) {
        if (*i < 0)
            return std::nullopt;
        number = static_cast<uint64_t>(*i);
    } else if (const auto* text = std::get_if<std::string>(&value.data)) {
        const std::string digits = TrimSpaces(*text);
        const bool negative = !digits.empty() && digits[0] == '-';
        const std::size_t first = negative ? 1 : 0;
        if (digits.size() == first || digits.size() - first > 19
            || !std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(first), digits.end(),
                [](char c) { return c >= '0' && c <= '9'; }))
            throw NotOfKind(value, kind);
        if (negative)
            return std::nullopt;
        number = std::stoull(digits);
    } else {
        throw NotOfKind(value, kind);
    }
    if (*number > max)
        throw std::runtime_error(WmiValueToText(value) + " is out of range for a " + kind + " value");
    return number;
}

template <typename T> TNullable<T> UnsignedField(const TWmiValue& value, const char* kind)
{
    if (value.IsNull())
        return {};
    const std::optional<uint64_t> number = UnsignedOf(value, std::numeric_limits<T>::max(), kind);
    return number ? TNullable<T>(static_cast<T>(*number)) : TNullable<T>();
}

/// Exactly n decimal digits of text from at; nothing otherwise.
std::optional<int> Digits(const std::string& text, std::size_t at, std::size_t n)
{
    if (text.size() < at + n)
        return std::nullopt;
    int number = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

template <typename T, typename Element> std::vector<TNullable<T>> ArrayField(const TWmiValue& value, Element element)
{
    std::vector<TNullable<T>> list;
    if (value.IsNull())
        return list;
    const auto* elements = std::get_if<TWmiValue::TArray>(&value.data);
    if (!elements)
        throw NotOfKind(value, "array");
    for (const TWmiValue& e : *elements)
        list.push_back(element(e));
    return list;
}

// The converter of each field kind, chosen by the field's type.
void Convert(TNullable<uint32_t>& field, const TWmiValue& value)
{
    field = VarToNullableLongWord(value);
}
void Convert(TNullable<uint16_t>& field, const TWmiValue& value)
{
    field = VarToNullableWord(value);
}
void Convert(TNullable<std::string>& field, const TWmiValue& value)
{
    field = VarToNullableString(value);
}
void Convert(TNullable<bool>& field, const TWmiValue& value)
{
    field = VarToNullableBoolean(value);
}
void Convert(TNullable<TDateTime>& field, const TWmiValue& value)
{
    field = VarToNullableDateTime(value);
}
void Convert(TNullableStringArray& field, const TWmiValue& value)
{
    field = VarToNullableStringArray(value);
}
void Convert(TNullableUInt16Array& field, const TWmiValue& value)
{
    field = VarToNullableUInt16Array(value);
}

} // namespace

TNullable<uint16_t> VarToNullableWord(const TWmiValue& value)
{
    return UnsignedField<uint16_t>(value, "16-bit unsigned");
}

TNullable<uint32_t> VarToNullableLongWord(const TWmiValue& value)
{
    return UnsignedField<uint32_t>(value, "32-bit unsigned");
}

TNullable<std::string> VarToNullableString(const TWmiValue& value)
{
    if (value.IsNull())
        return {};
    if (std::holds_alternative<TWmiValue::TArray>(value.data))
        throw NotOfKind(value, "text");
    return TNullable<std::string>(WmiValueToText(value));
}

TNullable<bool> VarToNullableBoolean(const TWmiValue& value)
{
    if (value.IsNull())
        return {};
    if (const auto* b = std::get_if<bool>(&value.data))
        return TNullable<bool>(*b);
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return TNullable<bool>(*u != 0);
    if (const auto* i = std::get_if<int64_t>(&value.data))
        return TNullable<bool>(*i != 0);
    if (const auto* text = std::get_if<std::string>(&value.data)) {
        const std::string word = TrimSpaces(*text);
        if (SameTextLower(word, "true"))
            return TNullable<bool>(true);
        if (SameTextLower(word, "false"))
            return TNullable<bool>(false);
    }
    throw NotOfKind(value, "Boolean");
}

TNullable<TDateTime> VarToNullableDateTime(const TWmiValue& value)
{
    const auto* text = std::get_if<std::string>(&value.data);
    if (!text)
        return {};
    using namespace std::chrono;
    const auto y = Digits(*text, 0, 4), mo = Digits(*text, 4, 2), d = Digits(*text, 6, 2);
    const auto h = Digits(*text, 8, 2), mi = Digits(*text, 10, 2), s = Digits(*text, 12, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return {};
    const year_month_day date { year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d)) };
    if (!date.ok())
        return {};
    return TNullable<TDateTime>(TDateTime(local_days(date)) + hours(*h) + minutes(*mi) + seconds(*s));
}

TNullableUInt16Array VarToNullableUInt16Array(const TWmiValue& value)
{
    return ArrayField<uint16_t>(value, VarToNullableWord);
}

TNullableStringArray VarToNullableStringArray(const TWmiValue& value)
{
    return ArrayField<std::string>(value, VarToNullableString);
}

TExtendedInfoPrinter WmiObjectToPrinterRecord(
    const std::vector<std::string>& propertyNames, const std::vector<TWmiValue>& values)
{
    TExtendedInfoPrinter printer;
    ForEachPrinterField(printer, [&](const TPrinterField& field, auto& member) {
        if (field.name == "Status")
            return;
        for (std::size_t i = 0; i < propertyNames.size() && i < values.size(); ++i) {
            if (SameTextLower(propertyNames[i], field.name)) {
                Convert(member, values[i]);
                return;
            }
        }
        throw std::runtime_error("Not found: " + std::string(field.name));
    });
    return printer;
}

TInfoPrintersHandler::TInfoPrintersHandler(
    SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TPrintingServices& printing)
    : TSubscriber(dispatcher, id)
    , m_printersWatcher(printing.PrintersWatcher())
{
    const Json request = data.params && data.params->is_object() ? *data.params : Json::object();
    switch (code) {
    case kPrintersList:
    case kPrintersCompleteList:
        AnswerList(code, request);
        break;
    case kOnPrinterCreation:
        SubscribePrinterEvents(kPrinterChangeAdd);
        break;
    case kOnPrinterModification:
        SubscribePrinterEvents(~(kPrinterChangeAdd | kPrinterChangeDelete));
        break;
    case kOnPrinterDeletion:
        SubscribePrinterEvents(kPrinterChangeDelete);
        break;
    default:
        SendError("Error: Malformed message. Operation not supported or invalid message", seReplyOnly);
        SendLast();
        break;
    }
}

TInfoPrintersHandler::~TInfoPrintersHandler()
{
    // First of all: no later change may call into this handler. A callback that is running
    // returns before the watcher lets go of its lock.
    if (m_eventsToken != 0 && m_printersWatcher)
        m_printersWatcher->Unsubscribe(m_eventsToken);
    // Nor a list's worker: a reply under way is sent before the handler goes (the worker holds
    // the lock only while it sends, never while it waits on the spooler), later ones never.
    if (m_listReply) {
        std::lock_guard guard(m_listReply->lock);
        m_listReply->handler = nullptr;
    }
}

void TInfoPrintersHandler::Register(THandlerRegistry& registry, TPrintingServices& printing)
{
    const HandlerFactory factory = FactoryOf<TInfoPrintersHandler>(printing);
    registry.Register(kPrintersList, "printers_list", factory);
    registry.Register(kPrintersCompleteList, "printers_complete_list", factory);
    registry.Register(kOnPrinterCreation, "on_printer_creation", factory);
    registry.Register(kOnPrinterModification, "on_printer_modification", factory);
    registry.Register(kOnPrinterDeletion, "on_printer_deletion", factory);
}

void TInfoPrintersHandler::SubscribePrinterEvents(uint32_t mask)
{
    OnMessageReceived = [this](const MessageObject& message, int kind) { OnSubscriptionMessage(message, kind); };
    TPrintersWatcher* watcher = m_printersWatcher;
    // A started watcher stays running, so the answer is sent before the subscription is made:
    // no event can reach the page ahead of its {"result":"OK"}.
    if (watcher && watcher->Running()) {
        SendData(Json { { "result", "OK" } }, false);
        m_eventsToken = watcher->Subscribe(mask,
            [this](uint32_t flags, const TExtendedInfoPrinter& printer, bool) { OnPrinterEvent(flags, printer); });
        if (m_eventsToken != 0)
            return;
    }
    SendError("The watcher is not running", seReplyOnly);
    SendLast();
}

void TInfoPrintersHandler::OnPrinterEvent(uint32_t flags, const TExtendedInfoPrinter& printer)
{
    Json event = Json::object();
    event["event"] = flags;
    event["update"] = ExtendedInfoPrinterToJSON(printer);
    SendData(std::move(event), false);
}

void TInfoPrintersHandler::OnSubscriptionMessage(const MessageObject& message, int kind)
{
    if (kind != mkJson || !message.params || !message.params->is_object())
        return;
    // Only the JSON true ends the subscription; false, a missing key or a value of another kind
    // leave it open and send nothing.
    const auto it = message.params->find("close");
    if (it != message.params->end() && it->is_boolean() && it->get<bool>())
        SendLast();
}

void TInfoPrintersHandler::AnswerList(int code, const Json& request)
{
    if (code == kPrintersCompleteList) {
        StartCompleteList(request);
        return;
    }
    Json reply = Json::object();
    try {
        reply["result"] = GetPrintersList();
    } catch (const std::exception& e) {
        SendError(e.what(), seReplyOnly);
        SendLast();
        return;
    }
    SendData(std::move(reply), true);
}

void TInfoPrintersHandler::StartCompleteList(const Json& request)
{
    TPrinterListRequest list;
    try {
        list = PrinterListRequestOf(request);
    } catch (const std::exception& e) {
        SendError(e.what(), seReplyOnly);
        SendLast();
        return;
    }
    m_listReply = std::make_shared<TListReply>();
    m_listReply->handler = this;
    bool queued = false;
    try {
        queued = ListWorkers().TryRun(
            [reply = m_listReply, list, snapshot = TakePrinterListSnapshot(list)] { reply->Run(list, snapshot); });
    } catch (const std::exception& e) {
        SendError(e.what(), seReplyOnly);
        SendLast();
        return;
    }
    if (!queued) {
        SendError(kListsBusy, seReplyOnly);
        SendLast();
    }
}

void TInfoPrintersHandler::TListReply::Run(const TPrinterListRequest& list, const TPrinterListSnapshot& snapshot)
{
    {
        std::lock_guard guard(lock);
        if (!handler)
            return; // the page went while the list waited: nothing to ask the spooler
    }
    TPrinterListAnswer answer = CompletePrinterList(list, snapshot);
    std::lock_guard guard(lock);
    if (!handler)
        return;
    for (const std::string& error : answer.errors)
        handler->SendError(error, seReplyOnly);
    if (answer.result) {
        Json reply = Json::object();
        reply["result"] = std::move(*answer.result);
        handler->SendData(std::move(reply), true);
    } else {
        handler->SendLast();
    }
}

TBoundedWorkers& TInfoPrintersHandler::ListWorkers()
{
    // Never destroyed: the end of the program waits for no list inside a spooler request.
    static TBoundedWorkers* const workers = new TBoundedWorkers(kListWorkers, kListsWaiting, kListStackSize);
    return *workers;
}

Json TInfoPrintersHandler::GetPrintersList()
{
    Json names = Json::array();
    if (!Printer)
        return names;
    // A list that changed or could not be read last time is read now.
    Printer->UpdatePrinters();
    for (const std::string& name : Printer->Printers().Names())
        names.push_back(name);
    return names;
}

} // namespace pb
