#pragma once

// Small routines shared across the program: text, bytes, versions, folders, host facts and
// elevation. None keeps state between calls; all are reentrant and may be called from any thread.
// None throws unless its doc says so.
//
// Folder texts end in "/" where the routine's doc says so.

#include "core/Json.h"
#include "core/Stream.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

class Elevation;
class Registry;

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

// ---- bytes ---------------------------------------------------------------------------------
std::string BytesToBase64(std::string_view bytes);
uint32_t BytesToLongWord(std::string_view bytes); ///< exactly 4 bytes, least significant first; else 0
std::string Int64ToBytes(int64_t value); ///< 8 bytes, least significant first
/// Every byte from position 0 to the end; leaves the position at the end. Read errors of the stream
/// (EStreamError) reach the caller.
std::string StreamToBytes(TStream& stream);
/// prefix ("tmp" when empty) followed by 32 upper-case hex digits of a new random UUID. Throws
/// std::runtime_error("Random number generator failure") when no random bytes can be had.
std::string GetUniqueFileName(std::string_view prefix);

// ---- program and environment ------------------------------------------------------------------
std::string GetVersionString(); ///< four numbers joined by "."
std::string GetShortVersionString(); ///< first two numbers joined by "."
/// The source name of the program's event-log records, written and read under this one name:
/// the internal name followed by the first character of the four-part version ("demo5" for
/// "demo" and 5.0.22.1015).
std::string GetEventLogSourceName();
/// {"version", "os", "arch"} of this build and the machine it runs on.
Json GetClientAppInfoJSON();
/// The user's local application-data folder: $XDG_DATA_HOME, else $HOME/.local/share; no "/" added.
std::string GetLocalAppDataFolder();
/// The running executable's full path (from /proc/self/exe); empty when it cannot be read.
std::string GetExecutablePath();
/// "/." + lower-case short company name + "/" + lower-case internal name + "/".
std::string GetDataSubFolder();
/// GetLocalAppDataFolder() + GetDataSubFolder(); ends in "/".
std::string GetDataFolder();
/// The registry key under which the installer records the installation:
/// "Software/<short company name>/<internal name>/v<major version>", names as they are.
std::string GetInstallationRegistryKey();
/// The "InstallationDir" value of GetInstallationRegistryKey() in the process's registry (see
/// SetRegistry), else the executable's folder; one "/" is always appended.
std::string GetInstallationFolder();
/// The login name of the effective user; empty when the user database has no entry.
std::string GetCurrentUserName();
/// IPv4 addresses of the up interfaces, loopback excluded, in interface order, no duplicates.
std::vector<std::string> GetLocalIPv4Addresses();
/// The machine's host name as gethostname gives it; empty when it cannot be read.
std::string GetHostName();
bool IsVarnelProduct(); ///< product name begins with "Varnel"
bool IsPelarionProduct(); ///< product name begins with "Pelarion"
bool IsVarnelProduct(std::string_view productName); ///< productName begins with "Varnel"
bool IsPelarionProduct(std::string_view productName); ///< productName begins with "Pelarion"
/// Whether this process has administrator rights, asked of the process's elevation layer (see
/// SetElevation); without one, whether the effective user is root.
bool IsElevatedAdmin();
/// Runs program elevated with parameters (separate arguments, no shell) through the process's
/// elevation layer and waits for it; true when it started and ended with 0. Without an elevation
/// layer nothing is run and the answer is false. Never throws.
bool RunElevated(const std::string& program, const std::vector<std::string>& parameters);

// ---- process-wide platform layers ------------------------------------------------------------
// The program entry installs the Linux implementations at start; tests install fakes. The
// instances are not owned: each must outlive every call that may use it. Setting is thread-safe,
// but should happen before other threads start. Each setter returns the instance it replaces.

/// The registry that GetInstallationFolder reads; nullptr (the default) reads nothing.
Registry* SetRegistry(Registry* registry);
/// The elevation layer of IsElevatedAdmin and RunElevated; nullptr (the default) is the euid test
/// and no way to elevate.
Elevation* SetElevation(Elevation* elevation);

} // namespace pb
