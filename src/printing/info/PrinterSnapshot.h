#pragma once

// The printer record (TExtendedInfoPrinter) of a spooler's printer snapshot, as the WMI printer
// class reports it and the printers watcher sends it, and the small URI and time rules that go
// with it. Pure functions; any thread.

#include "platform/PrinterInfoSource.h"
#include "printing/info/AppTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

// The synthesised printer attribute word (PRINTER_ATTRIBUTE_* bits).
inline constexpr uint32_t kPrinterAttributeDefault = 0x4;
inline constexpr uint32_t kPrinterAttributeShared = 0x8;
inline constexpr uint32_t kPrinterAttributeNetwork = 0x10;
inline constexpr uint32_t kPrinterAttributeLocal = 0x40;
inline constexpr uint32_t kPrinterAttributeWorkOffline = 0x400;
inline constexpr uint32_t kPrinterAttributeRawOnly = 0x1000;
inline constexpr uint32_t kPrinterAttributeFax = 0x4000;

/// uri without a "user:password@" part before its host.
std::string StripUriUserInfo(std::string_view uri);
/// The host of "scheme://[userinfo@]host[:port]/..." (an IPv6 address without its brackets);
/// "" when the text has no host.
std::string UriHost(std::string_view uri);
/// A time in seconds since the epoch (UTC) as a date-time holding that UTC wall-clock time, so
/// that it is written with its "Z" unchanged.
TDateTime UtcSecondsToDateTime(int64_t seconds);

/// The record of printer: the properties CUPS knows, every other one absent (arrays empty).
/// isDefault tells whether it is the user's default printer; hostName is the SystemName.
TExtendedInfoPrinter PrinterRecordOf(const TSpoolPrinterSnapshot& printer, bool isDefault, const std::string& hostName);

} // namespace pb
