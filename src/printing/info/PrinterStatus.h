#pragma once

// The status words of printers and jobs: the Windows spooler's PRINTER_STATUS and JOB_STATUS bits
// that pages receive, how they follow from a CUPS printer's or job's state and state reasons, and
// the words of the set bits. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

// PRINTER_STATUS bits.
inline constexpr uint32_t kPrinterStatusPaused = 0x1;
inline constexpr uint32_t kPrinterStatusError = 0x2;
inline constexpr uint32_t kPrinterStatusPaperJam = 0x8;
inline constexpr uint32_t kPrinterStatusPaperOut = 0x10;
inline constexpr uint32_t kPrinterStatusPaperProblem = 0x40;
inline constexpr uint32_t kPrinterStatusOffline = 0x80;
inline constexpr uint32_t kPrinterStatusIoActive = 0x100;
inline constexpr uint32_t kPrinterStatusPrinting = 0x400;
inline constexpr uint32_t kPrinterStatusOutputBinFull = 0x800;
inline constexpr uint32_t kPrinterStatusNotAvailable = 0x1000;
inline constexpr uint32_t kPrinterStatusTonerLow = 0x20000;
inline constexpr uint32_t kPrinterStatusNoToner = 0x40000;
inline constexpr uint32_t kPrinterStatusOutOfMemory = 0x200000;
inline constexpr uint32_t kPrinterStatusDoorOpen = 0x400000;

// JOB_STATUS bits.
inline constexpr uint32_t kJobStatusPaused = 0x1;
inline constexpr uint32_t kJobStatusError = 0x2;
inline constexpr uint32_t kJobStatusSpooling = 0x8;
inline constexpr uint32_t kJobStatusPrinting = 0x10;
inline constexpr uint32_t kJobStatusOffline = 0x20;
inline constexpr uint32_t kJobStatusPaperOut = 0x40;
inline constexpr uint32_t kJobStatusPrinted = 0x80;
inline constexpr uint32_t kJobStatusDeleted = 0x100;
inline constexpr uint32_t kJobStatusComplete = 0x1000;

/// A state reason without its "-report", "-warning" or "-error" ending.
std::string_view ReasonKeyword(std::string_view reason);

/// The PRINTER_STATUS word of a printer-state (3 idle, 4 processing, 5 stopped) and its
/// printer-state-reasons.
uint32_t PrinterStatusOf(int state, const std::vector<std::string>& reasons);

/// The words of the set PRINTER_STATUS bits in the fixed table order ("BUSY", "DOOR_OPEN",
/// "ERROR", ... "WARMING_UP"); bits without a word are ignored, 0 gives none.
std::vector<std::string> PrinterStatusToStrings(uint32_t status);

/// The JOB_STATUS word of a job-state (3 pending ... 9 completed) and its job-state-reasons; the
/// printer's reasons add ERROR, PAPEROUT and OFFLINE to a stopped job.
uint32_t JobStatusOf(
    int state, const std::vector<std::string>& jobReasons, const std::vector<std::string>& printerReasons);

/// The words of the set JOB_STATUS bits in bit order ("PAUSED", "ERROR", ... "RETAINED").
std::vector<std::string> JobStatusToStrings(uint32_t status);

/// words joined by ",".
std::string JoinWords(const std::vector<std::string>& words);

} // namespace pb
