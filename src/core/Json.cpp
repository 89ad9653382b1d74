#include "core/Json.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pb {

std::string DumpJson(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ParseJson(std::string_view text)
{
    return Json::parse(text.begin(), text.end());
}

Json ParseJsonOrFail(std::string_view text, std::string_view prefix)
{
    try {
        return ParseJson(text);
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string(prefix) + ErrorText(e));
    }
}

std::string ErrorText(const std::exception& error)
{
    const std::string_view text = error.what();
    constexpr std::string_view tag = "[json.exception.";
    if (dynamic_cast<const Json::exception*>(&error) && text.substr(0, tag.size()) == tag)
        if (const size_t end = text.find("] "); end != std::string_view::npos)
            return std::string(text.substr(end + 2));
    return std::string(text);
}

namespace {

const Json* Member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string MemberString(const Json& object, const char* key, std::string fallback)
{
    const Json* m = Member(object, key);
    return m && m->is_string() ? m->get<std::string>() : fallback;
}

int32_t MemberInt(const Json& object, const char* key, int32_t fallback)
{
    const Json* m = Member(object, key);
    if (!m || !m->is_number())
        return fallback;
    constexpr auto low = std::numeric_limits<int32_t>::min();
    constexpr auto high = std::numeric_limits<int32_t>::max();
    if (m->is_number_unsigned()) {
        const uint64_t v = m->get<uint64_t>();
        return v > static_cast<uint64_t>(high) ? high : static_cast<int32_t>(v);
    }
    if (m->is_number_integer()) {
        const int64_t v = m->get<int64_t>();
        return v < low ? low : v > high ? high : static_cast<int32_t>(v);
    }
    const double v = std::trunc(m->get<double>());
    if (std::isnan(v))
        return fallback;
    return v < low ? low : v > high ? high : static_cast<int32_t>(v);
}

double MemberDouble(const Json& object, const char* key, double fallback)
{
    const Json* m = Member(object, key);
    return m && m->is_number() ? m->get<double>() : fallback;
}

bool MemberBool(const Json& object, const char* key, bool fallback)
{
    const Json* m = Member(object, key);
    return m && m->is_boolean() ? m->get<bool>() : fallback;
}

} // namespace pb
