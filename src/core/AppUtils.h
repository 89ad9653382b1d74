#pragma once

// Small routines shared across the program: text, bytes, versions, folders, host facts and
// elevation. None keeps state between calls; all are reentrant.
//
// Folder texts end in "/" where the routine's doc says so.

#include "core/Json.h"
#include "core/Stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

// ---- text ----------------------------------------------------------------------------------
std::string TrimSpaces(std::string_view text);       ///< removes spaces (only code 32) at both ends
std::string TrimLeftSpaces(std::string_view text);
std::string TrimRightSpaces(std::string_view text);
std::string TextBefore(std::string_view text, std::string_view separator);  ///< whole text when absent
std::string TextAfter(std::string_view text, std::string_view separator);   ///< whole text when absent
/// head := text before separator in rest; rest := text after it, or empty when it does not occur.
void SplitFirst(std::string& head, std::string& rest, std::string_view separator);
void SplitFirstTrimmed(std::string& head, std::string& rest, std::string_view separator);
/// Backslash, apostrophe and double quote each get a backslash before them (backslash first),
/// for literals inside quoted query conditions.
std::string EscapeQuotes(std::string_view text);
std::string LowerAscii(std::string_view text);       ///< lower-cases A to Z only
bool SameTextLower(std::string_view a, std::string_view b);
const char* BoolToJSONText(bool value);
bool IsIPv4Address(std::string_view text);
/// A text starting with "/" unchanged; otherwise the path of the URL (no query or fragment), "/"
/// when it has none.
std::string GetURLPath(std::string_view text);

// ---- bytes ---------------------------------------------------------------------------------
std::string BytesToBase64(std::string_view bytes);
uint32_t BytesToLongWord(std::string_view bytes);    ///< exactly 4 bytes, least significant first; else 0
std::string Int64ToBytes(int64_t value);             ///< 8 bytes, least significant first
std::string StreamToBytes(TStream& stream);          ///< from position 0 to the end
/// prefix ("tmp" when empty) followed by 32 upper-case hex digits of a new random UUID.
std::string GetUniqueFileName(std::string_view prefix);

// ---- program and environment ------------------------------------------------------------------
std::string GetVersionString();                      ///< four numbers joined by "."
std::string GetShortVersionString();                 ///< first two numbers joined by "."
/// {"version", "os", "arch"} of this build and the machine it runs on.
Json GetClientAppInfoJSON();
/// The user's local application-data folder: $XDG_DATA_HOME, else $HOME/.local/share; no "/" added.
std::string GetLocalAppDataFolder();
/// "/." + lower-case short company name + "/" + lower-case internal name + "/".
std::string GetDataSubFolder();
/// GetLocalAppDataFolder() + GetDataSubFolder(); ends in "/".
std::string GetDataFolder();
/// The installation folder recorded in the registry layer, else the executable's folder; ends in "/".
std::string GetInstallationFolder();
std::string GetCurrentUserName();
/// IPv4 addresses of the up interfaces, loopback excluded, in interface order, no duplicates.
std::vector<std::string> GetLocalIPv4Addresses();
bool IsVarnelProduct();                              ///< product name begins with "Varnel"
bool IsPelarionProduct();                            ///< product name begins with "Pelarion"
bool IsElevatedAdmin();
/// Runs program elevated with parameters and waits for it; true when it started and ended with 0.
bool RunElevated(const std::string& program, const std::vector<std::string>& parameters);

} // namespace pb
