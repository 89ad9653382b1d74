#include "dispatch/ParsedText.h"

#include "dispatch/SubscriberManager.h"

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

// Parses an envelope keeping only what the dispatcher reads: the keys "id", "type" and "data" of
// a top-level object, without their contents when they are objects or arrays (such a value is
// unusable as any of the three, and stays as an empty one so that it is refused as before). The
// id is noted as soon as it is read, so that a text refused further on is answered under it.
Json ParseEnvelope(std::string_view text, std::string& id)
{
    bool topIsObject = false;
    bool idKey = false;
    return ParseJson(text, [&](int depth, Json::parse_event_t event, Json& value) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth == 0)
                topIsObject = event == Json::parse_event_t::object_start;
            idKey = false;
            return depth == 0 || (depth == 1 && topIsObject);
        case Json::parse_event_t::key: {
            const auto& key = value.get_ref<const std::string&>();
            idKey = depth == 1 && topIsObject && key == "id";
            return depth == 1 && topIsObject && (key == "id" || key == "type" || key == "data");
        }
        case Json::parse_event_t::value:
            if (idKey && depth == 1 && (value.is_string() || value.is_number() || value.is_boolean()))
                id = IdText(value);
            idKey = false;
            return depth == 0 || (depth == 1 && topIsObject);
        default:
            return true;
        }
    });
}

} // namespace

TParsedText TParsedText::Parse(std::string_view text)
{
    TParsedText parsed;
    parsed.readId = TSubscriberManager::kNoId;
    Json envelope;
    try {
        envelope = ParseEnvelope(text, parsed.readId);
        if (!envelope.is_object())
            throw std::invalid_argument("message is not a JSON object");
        const auto idIt = envelope.find("id");
        parsed.hasId = idIt != envelope.end();
        if (!parsed.hasId)
            return parsed;
        parsed.id = IdText(*idIt);
    } catch (const EJsonBound& e) {
        parsed.envelopeBound = e.what();
        return parsed;
    } catch (...) {
        parsed.envelopeFailure = std::current_exception();
        return parsed;
    }
    const auto typeIt = envelope.find("type");
    if (typeIt != envelope.end() && typeIt->is_string())
        parsed.type = std::move(typeIt->get_ref<std::string&>());
    const auto dataIt = envelope.find("data");
    try {
        parsed.params = ParseJson(dataIt != envelope.end() && dataIt->is_string()
                ? std::string_view(dataIt->get_ref<const std::string&>())
                : std::string_view("{}"));
    } catch (const EJsonBound& e) {
        parsed.paramsBound = e.what();
    } catch (...) {
        parsed.paramsFailure = std::current_exception();
    }
    return parsed;
}

} // namespace pb
