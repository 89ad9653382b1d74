#pragma once

// The program's version texts, its client information object and the build's edition tests.

#include "core/Json.h"

#include <string>
#include <string_view>

namespace pb {

std::string GetVersionString(); ///< four numbers joined by "."
std::string GetShortVersionString(); ///< first two numbers joined by "."
/// The source name of the program's event-log records, written and read under this one name:
/// the internal name followed by the first character of the four-part version ("demo5" for
/// "demo" and 5.0.22.1015).
std::string GetEventLogSourceName();
/// {"version", "os", "arch"} of this build and the machine it runs on.
Json GetClientAppInfoJSON();
bool IsVarnelProduct(); ///< product name begins with "Varnel"
bool IsPelarionProduct(); ///< product name begins with "Pelarion"
bool IsVarnelProduct(std::string_view productName); ///< productName begins with "Varnel"
bool IsPelarionProduct(std::string_view productName); ///< productName begins with "Pelarion"

} // namespace pb
