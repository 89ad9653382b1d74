#pragma once

// What the printer information needs from the print spooler beyond the printer object: a snapshot
// of every printer's description and state, the capabilities of printers, every job of every
// printer, and the user's default printer (read and written). The WMI printer classes, the printer-information routines
// and the watchers build their records from these snapshots. The Linux implementation asks CUPS
// (platform/linux/CupsPrinterInfoSource.h); platform/fake/FakePrinterInfoSource.h serves unit
// tests.
//
// Thread: implementations are thread-safe (every call may come from another thread: the GUI
// thread, watcher threads). Errors: SpoolError carrying the spooler's own text.

#include "platform/SpoolApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pb {

/// One printer as the spooler describes it now. Optional numbers are absent when the spooler did
/// not report the attribute.
struct TSpoolPrinterSnapshot {
    std::string name; ///< the queue name
    std::string info; ///< the description (printer-info)
    std::string location;
    std::string makeAndModel; ///< "Local Raw Printer" for raw queues; "" when none
    std::string deviceUri; ///< as the spooler gives it (userinfo may still be in it)
    int state = 3; ///< 3 idle, 4 processing, 5 stopped
    std::vector<std::string> stateReasons; ///< "none" or keywords such as "media-empty-error"
    std::string stateMessage;
    bool accepting = true;
    bool shared = false;
    uint32_t type = 0; ///< the CUPS printer-type bits
    int64_t configChangeTime = 0; ///< seconds since the epoch (UTC); 0 when unknown
    int xdpi = 0, ydpi = 0; ///< default resolution; 0 when none
    std::vector<std::string> jobSheetsSupported;
    std::vector<std::string> jobSheetsDefault;
    std::optional<int64_t> pagesPerMinute;
    std::optional<int64_t> queuedJobCount;
    std::optional<int64_t> copiesDefault;
    std::optional<int64_t> numberUpDefault;
    std::optional<int64_t> jobPriorityDefault;
    std::optional<int64_t> maxCopies; ///< upper end of copies-supported
    std::optional<int64_t> maxNumberUp; ///< highest of number-up-supported
    std::string mediaTypeDefault;
    std::string documentFormatDefault;
    std::vector<std::string> documentFormatSupported;
    /// The paper names as the paper list of the printer object gives them ("A4", else the
    /// spooler's key), unique, in the spooler's order.
    std::vector<std::string> paperNames;
};

/// What one printer offers, read as the printer object reads it when it opens the printer: from
/// one request for the printer's capabilities.
struct TSpoolCapabilities {
    /// The paper names as the paper list of the printer object gives them (as paperNames of the
    /// snapshot); empty for a printer that names none (a raw queue).
    std::vector<std::string> paperNames;
    /// The tray names as the tray list of the printer object gives them, in the spooler's order.
    std::vector<std::string> trayNames;
    int xdpi = 0, ydpi = 0; ///< default resolution; 0 when none
    bool duplex = false; ///< prints on both sides of the sheet
};

/// One job as the spooler describes it now. Times are seconds since the epoch (UTC), 0 when not
/// reached yet; optional numbers are absent when the spooler did not report them.
struct TSpoolJobSnapshot {
    uint32_t id = 0;
    std::string printer; ///< the queue name
    std::string name; ///< job-name (the document title)
    std::string user; ///< job-originating-user-name ("" when hidden)
    int state = 3; ///< job-state: 3 pending ... 9 completed
    std::vector<std::string> stateReasons;
    std::string media; ///< media as sent ("" when none)
    /// media as the printer object's paper list names it (the PWG table's legacy name, "A4"),
    /// else media as sent; "" when none.
    std::string paper;
    std::optional<int64_t> priority;
    int64_t timeCreated = 0, timeProcessing = 0, timeCompleted = 0;
    std::optional<int64_t> impressionsCompleted;
    std::optional<int64_t> kOctets; ///< size in KiB, rounded up
};

/// The spooler's printer and job descriptions, and the user's default printer.
class PrinterInfoSource {
public:
    virtual ~PrinterInfoSource() = default;
    /// Every printer, in the spooler's order: one request; paperNames stay empty unless
    /// withPapers (reading them costs one request more per printer). Throws SpoolError.
    virtual std::vector<TSpoolPrinterSnapshot> Printers(bool withPapers) = 0;
    /// The capabilities of each queue named, in the same order: one request per queue. A queue
    /// whose capabilities cannot be read (one that is not installed) gets nullopt. Throws
    /// SpoolError when the spooler cannot be reached.
    virtual std::vector<std::optional<TSpoolCapabilities>> Capabilities(const std::vector<std::string>& queues) = 0;
    /// Every job the spooler still knows (pending, active and ended), in ascending id order.
    /// Throws SpoolError.
    virtual std::vector<TSpoolJobSnapshot> Jobs() = 0;
    /// The job with the given id as the spooler describes it now; nullopt when the spooler no
    /// longer knows it. Throws SpoolError for any other failure (no server, refused request).
    virtual std::optional<TSpoolJobSnapshot> Job(uint32_t id) = 0;
    /// The queue of the user's default printer; "" when there is none or it cannot be learnt.
    /// Never throws.
    virtual std::string DefaultPrinterName() = 0;
    /// The user's default destination as "queue" or "queue/instance"; "" when there is none.
    /// Throws SpoolError when the spooler cannot be reached (a missing default is no failure).
    virtual std::string DefaultDestination() = 0;
    /// Makes queue the user's default printer (the user's own setting, never the server's): one
    /// write, then a check that the default now reads back as queue. False when queue is not an
    /// installed printer (nothing is written), when the write fails or when it did not take.
    /// Never throws.
    virtual bool SetDefaultPrinterName(const std::string& queue) = 0;
};

} // namespace pb
