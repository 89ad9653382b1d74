/*
 * Writes JSON values as text, parses text under bounds on depth, keys, elements and estimated
 * memory, and reads members with a fallback. The parsing routines all lead to the filtered
 * ParseJson, whose callback checks the bounds while the value is still being built, so an
 * oversized text is stopped early. The member readers share one lookup and treat a missing member
 * and one of the wrong type alike.
 */
#include "core/Json.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pb {

std::string DumpJson(const Json& value)
{
    // An indent of -1 gives one compact line. Invalid UTF-8 becomes the replacement character,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Receives a serialised text into pieces that follow one another, each filled before the next
// begins: the first grows as a string does (most texts are short) up to 64 KiB, each further one
// is made at twice the size of the one before, up to kJsonPieceSize.
class TPieceWriter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    TPieceWriter(std::string& first, std::vector<std::string>& more)
        : m_more(more)
        , m_piece(&first)
    {
    }

    void write_character(char c) override
    {
        if (m_piece->size() == m_limit)
            NextPiece();
        m_piece->push_back(c);
    }

    void write_characters(const char* s, size_t length) override
    {
        // Fills the current piece to its limit before opening the next. 200 KiB in one call become
        // 64, 128 and 8 KiB, provided kJsonPieceSize is at least 128 KiB.
        for (;;) {
            const size_t n = std::min(length, m_limit - m_piece->size());
            m_piece->append(s, n);
            s += n;
            length -= n;
            if (length == 0)
                return;
            NextPiece();
        }
    }

private:
    void NextPiece()
    {
        m_limit = std::min(kJsonPieceSize, 2 * m_limit);
        // Growing m_more may move its strings, so m_piece is set anew for each piece and nothing
        // else may add to the vector during the dump.
        m_piece = &m_more.emplace_back();
        m_piece->reserve(m_limit);
    }

    std::vector<std::string>& m_more;
    std::string* m_piece; // the piece being filled: the first, or the last of m_more
    size_t m_limit = 64 * 1024;
};

} // namespace

std::string DumpJsonPieces(const Json& value, std::vector<std::string>& more)
{
    std::string first;
    nlohmann::detail::serializer<Json> serializer(
        std::make_shared<TPieceWriter>(first, more), ' ', Json::error_handler_t::replace);
    // Pieces are appended to more, which is not cleared first. The whole text is the returned
    // string followed by them.
    serializer.dump(value, false, false, 0);
    return first;
}

namespace {

// What one kept part of a text adds to the estimate of the parsed value's memory.
size_t PartCost(Json::parse_event_t event, const Json& part)
{
    // The end of a container costs nothing, as its start was charged. The key "id" costs 48 + 2 =
    // 50 and the string "abc" 64 + 3 = 67.
    switch (event) {
    case Json::parse_event_t::object_start:
    case Json::parse_event_t::array_start:
        return 64;
    case Json::parse_event_t::key:
        return 48 + part.get_ref<const std::string&>().size();
    case Json::parse_event_t::value:
        return part.is_string() ? 64 + part.get_ref<const std::string&>().size() : 32;
    default:
        return 0;
    }
}

} // namespace

Json ParseJson(std::string_view text, size_t maxItems)
{
    return ParseJson(text, TJsonFilter(), maxItems);
}

Json ParseJson(std::string_view text, const TJsonFilter& keep, size_t maxItems)
{
    // The budget grows with the text, and the fixed allowance leaves room for short ones.
    const size_t budget = kJsonCostPerByte * text.size() + kJsonCostAllowance;
    size_t cost = 0;
    // Keys of the object open at each depth (an array's entry counts its elements instead).
    size_t counts[kMaxJsonDepth + 1] = {};
    bool topIsArray = false;
    return Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json& part) {
        const bool starts = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // Comes before the write to counts[depth + 1], which it keeps inside the array.
        if (starts && depth >= kMaxJsonDepth)
            throw EJsonBound("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        // Parts dropped here return before the counts and the cost, so they use up neither.
        if (keep && !keep(depth, event, part))
            return false;
        if (starts) {
            // Depth is the number of containers already open. Siblings share an entry, so each one
            // kept starts again at zero.
            counts[depth + 1] = 0;
            if (depth == 0)
                topIsArray = event == Json::parse_event_t::array_start;
        }
        // Only direct elements of a top-level array count. In [{"a":1},2] the object and the 2
        // have depth 1, the inner 1 has depth 2; with maxItems 1 the 2 throws.
        if (topIsArray && depth == 1 && (starts || event == Json::parse_event_t::value) && ++counts[1] > maxItems)
            throw EJsonTooManyItems("JSON array with more than " + std::to_string(maxItems) + " elements");
        if (event == Json::parse_event_t::key && ++counts[depth] > kMaxJsonKeys)
            throw EJsonBound("JSON object with more than " + std::to_string(kMaxJsonKeys) + " keys");
        cost += PartCost(event, part);
        if (cost > budget)
            throw EJsonBound("JSON too dense: its value would take more than " + std::to_string(kJsonCostPerByte)
                + " times its text in memory");
        return true;
    });
}

Json ParseJsonOrFail(std::string_view text, std::string_view prefix, size_t maxItems)
{
    try {
        return ParseJson(text, maxItems);
    } catch (const EJsonTooManyItems&) {
        throw; // the caller words it for its list
    } catch (const EJsonBound& e) {
        throw std::runtime_error(std::string(prefix) + e.what());
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string(prefix) + ErrorText(e));
    }
}

std::string ErrorText(const std::exception& error)
{
    const std::string_view text = error.what();
    constexpr std::string_view tag = "[json.exception.";
    // Turns "[json.exception.parse_error.101] parse error" into "parse error". The type check
    // leaves the texts of other exceptions whole, even if they begin alike.
    if (dynamic_cast<const Json::exception*>(&error) && text.substr(0, tag.size()) == tag)
        if (const size_t end = text.find("] "); end != std::string_view::npos)
            return std::string(text.substr(end + 2));
    return std::string(text);
}

namespace {

// The pointer leads into object and holds only while object lives unchanged.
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
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // int64_t range would turn negative in the branch below. 3000000000 gives 2147483647.
    if (m->is_number_unsigned()) {
        const uint64_t v = m->get<uint64_t>();
        return v > static_cast<uint64_t>(high) ? high : static_cast<int32_t>(v);
    }
    if (m->is_number_integer()) {
        const int64_t v = m->get<int64_t>();
        return v < low ? low : v > high ? high : static_cast<int32_t>(v);
    }
    // Drops the fraction towards zero, so -2.7 gives -2. NaN must leave before the comparisons: it
    // would pass both, and its cast to int32_t is undefined.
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
    // Numbers are not taken as truth values: 1 gives the fallback.
    return m && m->is_boolean() ? m->get<bool>() : fallback;
}

} // namespace pb
