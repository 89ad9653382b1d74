#pragma once

// Text routines: trimming, splitting, quote escaping, ISO 8601 date-times, Boolean JSON words,
// numbers and addresses in text, URL paths. None throws.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// A calendar date and time of day to the millisecond, as a wall-clock value: it carries no time
/// zone, and nothing here converts it between local time and UTC.
using TDateTime = std::chrono::local_time<std::chrono::milliseconds>;

/// The current local wall-clock time (the system's TZ rules).
TDateTime LocalNow();

// ---- text ----------------------------------------------------------------------------------
std::string TrimSpaces(std::string_view text); ///< removes spaces (only code 32) at both ends
std::string TrimLeftSpaces(std::string_view text);
std::string TrimRightSpaces(std::string_view text);
std::string TextBefore(std::string_view text, std::string_view separator); ///< whole text when absent
std::string TextAfter(std::string_view text, std::string_view separator); ///< whole text when absent
/// head := text before separator in rest; rest := text after it, or empty when it does not occur.
/// In these routines an empty separator never occurs.
void SplitFirst(std::string& head, std::string& rest, std::string_view separator);
void SplitFirstTrimmed(std::string& head, std::string& rest, std::string_view separator);
/// Backslash, apostrophe and double quote each get a backslash before them (backslash first),
/// for literals inside quoted query conditions.
std::string EscapeQuotes(std::string_view text);
std::string LowerAscii(std::string_view text); ///< lower-cases A to Z only
/// Whether text is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
/// above U+10FFFF, no sequence cut off at the end.
bool IsValidUtf8(std::string_view text);
bool SameTextLower(std::string_view a, std::string_view b);
const char* BoolToJSONText(bool value);
/// "yyyy-mm-ddThh:nn:ss.zzzZ" of the value as it stands. When isUTC is false, the "Z" gives way to
/// the local zone's offset from UTC at that wall-clock time ("+02:00", "-05:30"); an offset of 0
/// keeps the "Z".
std::string DateTimeToISO8601(TDateTime dateTime, bool isUTC);
/// Four dot-separated decimal parts of 0 to 255 (leading zeros allowed), spaces allowed around
/// the parts.
bool IsIPv4Address(std::string_view text);
/// The four bytes of a text that IsIPv4Address accepts, each part read in decimal ("010" is 10);
/// nothing for any other text.
std::optional<std::array<uint8_t, 4>> ParseIPv4Address(std::string_view text);
/// The whole text as a decimal int (an optional "-", then digits; no "+", no blanks); nothing
/// when it is not one or does not fit.
std::optional<int> ParseDecimal(std::string_view text);
/// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int HexDigitValue(char c);
/// A text starting with "/" unchanged; otherwise the path of the URL (no query or fragment), "/"
/// when it has none. Without "scheme://" the scheme is plain HTTP and the text up to the first "/"
/// is the authority; a text without "/" is a single name, taken as the path. Nothing is decoded.
std::string GetURLPath(std::string_view text);

} // namespace pb
