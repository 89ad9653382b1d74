#pragma once

// Questions about one printer and the switch of the user's default printer: the paper and tray
// queries on the process-wide printer object (Printer), the duplex test, the driver name and
// version through the WMI emulation, and the default printer through the process-wide printer
// information source.
//
// Thread: the GUI thread (the printer object is used there only). Errors as each routine says.

#include "core/Json.h"

#include "printing/printer/AppPrinters.h"
#include "printing/printer/PrinterSelection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pb {

class EventLog;
class PrinterInfoSource;

/// The source that SetDefaultPrinter writes through and the icon cache lists; nullptr (the
/// default) means none. Not owned: it must outlive every call that may use it. Returns the one it
/// replaces. The program entry installs the CUPS source; tests install fakes.
PrinterInfoSource* SetPrinterInfoSource(PrinterInfoSource* source);
/// The installed source, or nullptr.
PrinterInfoSource* GetPrinterInfoSource();

// The paper and tray queries read "printer_name" (and "paper_name") of the request data; values
// that are not texts are taken as their JSON text. Selecting the printer raises EPrinter
// "Printer "%s" doesn't exist." for a name that is not installed, whatever is selected and also
// with no printer installed. Every query leaves the printer object as it found it: what was
// selected before is selected again before it returns (also when it raises).

/// "" without "printer_name"; else the printer's own default paper.
std::string GetDefaultPaperName(const Json& data);
/// "" without "printer_name"; else the printer's default tray.
std::string GetDefaultTrayName(const Json& data);
/// {} without "printer_name" or "paper_name"; else {"dpi", "width", "height", "printableArea":
/// {"left", "top", "right", "bottom"}} of that paper in device pixels. Raises EPrinter "Paper "%s"
/// not supported!" for a paper the printer does not offer.
Json GetPaperInfo(const Json& data);
/// {} without "printer_name"; else {"papers": [names in the printer's order]}. A failure while
/// listing is written to log (when given) as an error and raised: a list is whole or not given.
Json GetPapers(const Json& data, EventLog* log = nullptr);
/// {} without "printer_name"; else {"trays": [names]}; failures as GetPapers.
Json GetTrays(const Json& data, EventLog* log = nullptr);

/// Whether the printer selected on Printer prints two-sided; false without printers. Never throws.
bool PrinterSupportsDuplex();

/// Makes name the user's default printer through the printer information source: one write,
/// checked. False (nothing changed) for a name that is not installed, without a source, or when
/// the write did not take. Never throws.
bool SetDefaultPrinter(const std::string& name);

/// The driver of the printer named printerName as Win32_Printer's DriverName gives it; "" for an
/// empty name or when not exactly one printer has that name. Raises std::runtime_error "Error
/// trying to get the printer driver name. Data:\r\n\r\n" + the query's message on failure.
std::string GetPrinterDriverName(const std::string& printerName);
/// The version of the driver named driverName: every digit after the first "," of the first
/// Win32_PrinterDriver name that begins with driverName + ","; 3 for an empty name or when no
/// driver matches. Raises std::runtime_error "Error trying to get the printer driver version.
/// Data:\r\n\r\n" + the message on a query failure or a version that is not a number.
int32_t GetPrinterDriverVersion(const std::string& driverName);

} // namespace pb
