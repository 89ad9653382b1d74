// Fuzzes the WQL subset: no text may crash the parser or the evaluation of what it parsed, the
// only refusal is EWmiError("Invalid query"), a LIKE pattern without a set matches itself, and on
// short ASCII input "pattern\ntext" LIKE agrees with the same pattern as a regular expression.

#include "wmi/WqlQuery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

// The LIKE pattern as an ECMAScript expression: % any run, _ any one character, [set] a class.
std::string AsRegex(std::string_view pattern)
{
    const auto escaped
        = [](char c) { return std::string("\\x") + "0123456789abcdef"[(c >> 4) & 0xF] + "0123456789abcdef"[c & 0xF]; };
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%') {
            out += "[\\s\\S]*";
        } else if (pattern[i] == '_') {
            out += "[\\s\\S]";
        } else if (pattern[i] == '[') {
            const size_t close = pattern.find(']', i + 2);
            out += '[';
            for (size_t k = i + 1; k < close; ++k)
                out += escaped(pattern[k]);
            out += ']';
            i = close;
        } else {
            out += escaped(pattern[i]);
        }
    }
    return out;
}

bool IsShortAscii(std::string_view text)
{
    if (text.size() > 24)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const pb::TWqlQuery query = pb::ParseWql(text);
        if (query.className.empty() || query.allProperties != query.properties.empty())
            std::abort();
        const pb::TWmiValue values[] = { pb::TWmiValue::Null(), pb::TWmiValue::Boolean(true), pb::TWmiValue::Signed(-7),
            pb::TWmiValue::Unsigned(42), pb::TWmiValue::Text(std::string(text)),
            pb::TWmiValue::Array({ pb::TWmiValue::Text("a"), pb::TWmiValue::Null() }) };
        for (const pb::TWqlTerm& term : query.terms)
            for (const pb::TWmiValue& value : values)
                (void)term.Matches(value);
    } catch (const pb::EWmiError& e) {
        if (std::strcmp(e.what(), "Invalid query") != 0)
            std::abort();
    }
    if (text.find('[') == std::string_view::npos && !pb::TWqlPattern(text).Matches(text))
        std::abort();
    const size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
        const std::string_view pattern = text.substr(0, newline), subject = text.substr(newline + 1);
        // The reference is a backtracking std::regex: each "%" multiplies its paths, so patterns
        // with many of them would stall the run in the oracle, not in our matcher.
        if (IsShortAscii(pattern) && IsShortAscii(subject) && std::count(pattern.begin(), pattern.end(), '%') <= 3) {
            try {
                const bool ours = pb::TWqlPattern(pattern).Matches(subject);
                const std::regex reference(AsRegex(pattern), std::regex::ECMAScript | std::regex::icase);
                if (ours != std::regex_match(std::string(subject), reference))
                    std::abort();
            } catch (const pb::EWmiError&) {
            }
        }
    }
    return 0;
}
