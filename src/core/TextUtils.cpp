#include "core/TextUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace pb {

namespace {

size_t FindSeparator(std::string_view text, std::string_view separator)
{
    // An empty separator never occurs, so splitting on it cannot loop without progress.
    return separator.empty() ? std::string_view::npos : text.find(separator);
}

// The value of one part of an IPv4 address: decimal digits only, 0 to 255.
std::optional<uint8_t> IPv4PartValue(const std::string& part)
{
    if (part.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

bool IsSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// Length of "scheme://" at the start of text, 0 when there is none (RFC 3986 section 3.1).
size_t SchemePrefixLength(std::string_view text)
{
    const size_t colon = text.find("://");
    if (colon == 0 || colon == std::string_view::npos)
        return 0;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(text[i], i == 0))
            return 0;
    return colon + 3;
}

} // namespace

TDateTime LocalNow()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    localtime_r(&ts.tv_sec, &local);
    using namespace std::chrono;
    const local_days day { year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday };
    return day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec)
        + milliseconds(ts.tv_nsec / 1000000);
}

std::string TrimLeftSpaces(std::string_view text)
{
    const size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string TrimRightSpaces(std::string_view text)
{
    const size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string TrimSpaces(std::string_view text)
{
    return TrimLeftSpaces(TrimRightSpaces(text));
}

std::string TextBefore(std::string_view text, std::string_view separator)
{
    const size_t pos = FindSeparator(text, separator);
    return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

std::string TextAfter(std::string_view text, std::string_view separator)
{
    const size_t pos = FindSeparator(text, separator);
    return std::string(pos == std::string_view::npos ? text : text.substr(pos + separator.size()));
}

void SplitFirst(std::string& head, std::string& rest, std::string_view separator)
{
    const size_t pos = FindSeparator(rest, separator);
    if (pos == std::string::npos) {
        head = std::move(rest);
        rest.clear();
        return;
    }
    head = rest.substr(0, pos);
    rest.erase(0, pos + separator.size());
}

void SplitFirstTrimmed(std::string& head, std::string& rest, std::string_view separator)
{
    SplitFirst(head, rest, separator);
    head = TrimSpaces(head);
    rest = TrimSpaces(rest);
}

std::string EscapeQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '\'' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length a lead byte announces and the range its first continuation byte must lie in
        // (RFC 3629 section 4), which rules out overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameTextLower(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

const char* BoolToJSONText(bool value)
{
    return value ? "true" : "false";
}

std::string DateTimeToISO8601(TDateTime dateTime, bool isUTC)
{
    using namespace std::chrono;
    const local_days day = floor<days>(dateTime);
    const year_month_day ymd { day };
    const hh_mm_ss<milliseconds> clock { dateTime - day };
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    std::string out = text;
    if (isUTC)
        return out;

    // The offset that applies at this wall-clock time, so a summer date gets the summer offset
    // even when written in winter.
    tm local {};
    local.tm_year = static_cast<int>(ymd.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    local.tm_hour = static_cast<int>(clock.hours().count());
    local.tm_min = static_cast<int>(clock.minutes().count());
    local.tm_sec = static_cast<int>(clock.seconds().count());
    local.tm_isdst = -1;
    if (mktime(&local) == static_cast<time_t>(-1)) {
        const time_t now = time(nullptr);
        localtime_r(&now, &local);
    }
    // Minutes of UTC minus local time: negative east of UTC.
    const long bias = -local.tm_gmtoff / 60;
    if (bias == 0)
        return out;
    const long magnitude = bias < 0 ? -bias : bias;
    out.back() = bias < 0 ? '+' : '-';
    std::snprintf(text, sizeof text, "%02ld:%02ld", magnitude / 60, magnitude % 60);
    return out + text;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<int> ParseDecimal(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

bool IsIPv4Address(std::string_view text)
{
    return ParseIPv4Address(text).has_value();
}

std::optional<std::array<uint8_t, 4>> ParseIPv4Address(std::string_view text)
{
    std::array<uint8_t, 4> bytes {};
    std::string rest(text);
    std::string head;
    for (size_t i = 0; i < 3; ++i) {
        SplitFirstTrimmed(head, rest, ".");
        const std::optional<uint8_t> value = IPv4PartValue(head);
        if (!value)
            return std::nullopt;
        bytes[i] = *value;
    }
    const std::optional<uint8_t> last = IPv4PartValue(rest);
    if (!last)
        return std::nullopt;
    bytes[3] = *last;
    return bytes;
}

std::string GetURLPath(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return std::string(text);
    std::string_view rest = text;
    if (const size_t scheme = SchemePrefixLength(rest); scheme > 0) {
        rest.remove_prefix(scheme);
        rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
    } else if (const size_t slash = rest.find('/');
               slash != std::string_view::npos && slash < rest.find_first_of("?#")) {
        // No scheme: plain HTTP, the text up to the first "/" being the authority.
        rest.remove_prefix(slash);
    }
    // What is left is the path, or a single name taken as a path, with query and fragment.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

} // namespace pb
