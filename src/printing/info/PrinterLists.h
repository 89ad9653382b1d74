#pragma once

// "printers_complete_list" in two steps, so that its spooler requests never hold the GUI thread:
// TakePrinterListSnapshot takes, on the GUI thread, what the list needs of the objects that live
// there (the printer object's printers, the icon images), and CompletePrinterList makes the answer
// from that snapshot on any thread, through the WMI printer class and the printer information
// source, which serve any thread. The printer object's selection is never changed, so a list
// cannot change what a job prints on.

#include "core/Json.h"
#include "printing/printer/PrinterIcons.h"

#include <optional>
#include <string>
#include <vector>

namespace pb {

class PrinterInfoSource;

/// What a page asks for: "detail_level" 1 gives every WMI property of each printer, any other
/// level a summary; "printer_name" names one printer ("" or absent: all); "printer_icon" is the
/// summaries' icon size class (0 or less: no icons).
struct TPrinterListRequest {
    bool full = false;
    std::string printerName;
    int iconSizeClass = 0;
};

/// The request's keys: integers as JSON integers or texts of decimal digits (absent or null: 0),
/// the name as a text or the JSON text of another value. Raises std::invalid_argument
/// "'<value>' is not a valid integer value" for an integer key of another kind.
TPrinterListRequest PrinterListRequestOf(const Json& data);

/// What a list needs of the GUI thread's objects, as plain values.
struct TPrinterListSnapshot {
    /// Whether there is a printer object (Printer).
    bool printerObject = false;
    /// Its installed printers, in its order; for a list of all printers its list is read again
    /// first when it is stale.
    std::vector<std::string> printerNames;
    /// What reading them raised, when it did.
    std::optional<std::string> printerNamesFailure;
    /// The printer information source (GetPrinterInfoSource).
    PrinterInfoSource* source = nullptr;
    /// The icon images of the request's size class, drawn when it asks for icons.
    TPrinterIconImages iconImages;
};

/// Takes the snapshot for request: nothing for the full properties, which need nothing of the GUI
/// thread. GUI thread; never throws.
TPrinterListSnapshot TakePrinterListSnapshot(const TPrinterListRequest& request);

/// The replies of a list: error replies, then, unless it failed, one data reply.
struct TPrinterListAnswer {
    std::vector<std::string> errors;
    /// The data reply's "result"; nothing when the list failed (its last error says why).
    std::optional<Json> result;
};

/// The list of request from snapshot. Summaries: an array of all printers in the printer object's
/// order, or the object of the printer named (an empty object when WMI has no printer of that
/// Caption). A printer that cannot be read is reported and left out; any other failure is
/// reported and ends the walk with what was described so far. One WMI query for all printers and
/// one read of each described printer's capabilities; with icons, one more read of the printers.
/// Full properties: the printer record's 85 members of each printer, as an array or the object of
/// the printer named ({} when none); a failure of the query or the converters fails the list.
/// Any thread; never throws.
TPrinterListAnswer CompletePrinterList(const TPrinterListRequest& request, const TPrinterListSnapshot& snapshot);

} // namespace pb
