/*
 * Maps CUPS states and state reasons to Windows status bits, and status bits to words. Reasons
 * first lose their severity ending, then each known keyword adds a bit; a stopped job goes through
 * the printer mapping too, to pick up what holds its printer. The two word tables fix both
 * spelling and order, and JoinWords makes one text of the result. Nothing is kept between calls.
 */
#include "printing/info/PrinterStatus.h"

#include <utility>

namespace pb {

namespace {

// The size test has to come first: for a shorter text the subtraction would wrap around and substr
// would throw.
bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool StartsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

bool IsOneOf(std::string_view keyword, std::initializer_list<std::string_view> keywords)
{
    for (std::string_view k : keywords)
        if (keyword == k)
            return true;
    return false;
}

// Words follow the order of the table's rows, not of the bits. N is deduced from the table, so a
// new row needs no other change.
template <std::size_t N>
std::vector<std::string> WordsOf(uint32_t status, const std::pair<uint32_t, const char*> (&table)[N])
{
    std::vector<std::string> words;
    for (const auto& [bit, word] : table)
        if (status & bit)
            words.emplace_back(word);
    return words;
}

} // namespace

// Removes at most one ending: "media-low-warning" gives "media-low", and "none" comes back
// unchanged. The result is a view into reason and is valid only as long as that text.
std::string_view ReasonKeyword(std::string_view reason)
{
    for (std::string_view end : { "-report", "-warning", "-error" })
        if (EndsWith(reason, end))
            return reason.substr(0, reason.size() - end.size());
    return reason;
}

// Bits add up over the state and all reasons, so the order of the reasons does not matter and
// duplicates change nothing.
uint32_t PrinterStatusOf(int state, const std::vector<std::string>& reasons)
{
    uint32_t status = 0;
    if (state == 5)
        status |= kPrinterStatusPaused;
    if (state == 4)
        status |= kPrinterStatusPrinting;
    for (const std::string& reason : reasons) {
        const std::string_view k = ReasonKeyword(reason);
        // Severity is tested on the whole reason, because k has already lost its ending. This
        // stands apart from the chain below so that one reason can set two bits: "media-jam-error"
        // gives 0x2 | 0x8 = 0xA. A missing filter is an error whatever its ending.
        if (EndsWith(reason, "-error") || k == "cups-missing-filter")
            status |= kPrinterStatusError;
        // The first match wins, so the exact media keywords must stay ahead of the "media-" prefix
        // test, which would otherwise turn a jam or an empty tray into PAPER_PROBLEM. "media-low"
        // does fall to the prefix and gives 0x40. Unknown keywords, "none" included, add nothing
        // here.
        if (k == "paused")
            status |= kPrinterStatusPaused;
        else if (k == "media-jam")
            status |= kPrinterStatusPaperJam;
        else if (IsOneOf(k, { "media-empty", "media-needed" }))
            status |= kPrinterStatusPaperOut;
        else if (k == "input-tray-missing" || StartsWith(k, "media-"))
            status |= kPrinterStatusPaperProblem;
        else if (k == "offline")
            status |= kPrinterStatusOffline;
        else if (k == "connecting-to-device")
            status |= kPrinterStatusIoActive;
        else if (IsOneOf(k, { "door-open", "cover-open", "interlock-open" }))
            status |= kPrinterStatusDoorOpen;
        else if (IsOneOf(k, { "toner-low", "marker-supply-low" }))
            status |= kPrinterStatusTonerLow;
        else if (IsOneOf(k, { "toner-empty", "marker-supply-empty" }))
            status |= kPrinterStatusNoToner;
        else if (k == "output-area-full")
            status |= kPrinterStatusOutputBinFull;
        else if (k == "spool-area-full")
            status |= kPrinterStatusOutOfMemory;
        else if (IsOneOf(k, { "shutdown", "timed-out" }))
            status |= kPrinterStatusNotAvailable;
    }
    return status;
}

// The table also names bits that PrinterStatusOf does not set, such as BUSY. 0x11 gives
// "PAPER_OUT" and then "PAUSED", although PAUSED is the lower bit.
std::vector<std::string> PrinterStatusToStrings(uint32_t status)
{
    // The fixed order pages have always received (not strictly alphabetical).
    static const std::pair<uint32_t, const char*> table[] = {
        { 0x00000200, "BUSY" },
        { 0x00400000, "DOOR_OPEN" },
        { 0x00000002, "ERROR" },
        { 0x00008000, "INITIALIZING" },
        { 0x00000100, "IO_ACTIVE" },
        { 0x00000020, "MANUAL_FEED" },
        { 0x00040000, "NO_TONER" },
        { 0x00001000, "NOT_AVAILABLE" },
        { 0x00000080, "OFFLINE" },
        { 0x00200000, "OUT_OF_MEMORY" },
        { 0x00000800, "OUTPUT_BIN_FULL" },
        { 0x00080000, "PAGE_PUNT" },
        { 0x00000008, "PAPER_JAM" },
        { 0x00000010, "PAPER_OUT" },
        { 0x00000040, "PAPER_PROBLEM" },
        { 0x00000001, "PAUSED" },
        { 0x00000004, "PENDING_DELETION" },
        { 0x01000000, "POWER_SAVE" },
        { 0x00000400, "PRINTING" },
        { 0x00004000, "PROCESSING" },
        { 0x00800000, "SERVER_UNKNOWN" },
        { 0x00020000, "TONER_LOW" },
        { 0x00100000, "USER_INTERVENTION" },
        { 0x00002000, "WAITING" },
        { 0x00010000, "WARMING_UP" },
    };
    return WordsOf(status, table);
}

// The state chooses the base word, and the reasons only add to it. The printer's reasons are
// looked at for state 6 alone, so a caller may pass none for a job in another state.
uint32_t JobStatusOf(
    int state, const std::vector<std::string>& jobReasons, const std::vector<std::string>& printerReasons)
{
    uint32_t status = 0;
    switch (state) {
    case 4:
        status = kJobStatusPaused;
        break;
    case 5:
        status = kJobStatusPrinting;
        break;
    case 6: {
        status = kJobStatusPaused;
        // State 0 sets no bit of its own, so only the printer's reasons count here. With
        // "media-empty-warning" the job gets 0x1 | 0x40 | 0x2 = 0x43: the job is in error although
        // the reason is only a warning.
        const uint32_t printer = PrinterStatusOf(0, printerReasons);
        if (printer & kPrinterStatusPaperOut)
            status |= kJobStatusPaperOut | kJobStatusError;
        if (printer & kPrinterStatusOffline)
            status |= kJobStatusOffline | kJobStatusError;
        if (printer & kPrinterStatusError)
            status |= kJobStatusError;
        break;
    }
    case 7:
        status = kJobStatusDeleted;
        break;
    // An aborted job counts as deleted like a cancelled one (7), and ERROR tells the two apart.
    case 8:
        status = kJobStatusError | kJobStatusDeleted;
        break;
    case 9:
        status = kJobStatusPrinted | kJobStatusComplete;
        break;
    // A pending job (3) ends here with 0, which has no words.
    default:
        break;
    }
    // This comes after the switch, whose cases assign status instead of adding to it. The reason
    // must match in full, with no ending removed.
    for (const std::string& reason : jobReasons)
        if (reason == "job-incoming")
            status |= kJobStatusSpooling;
    return status;
}

std::vector<std::string> JobStatusToStrings(uint32_t status)
{
    // The spelling differs from the printer table: "PAPEROUT" here, "PAPER_OUT" there.
    static const std::pair<uint32_t, const char*> table[] = {
        { 0x0001, "PAUSED" },
        { 0x0002, "ERROR" },
        { 0x0004, "DELETING" },
        { 0x0008, "SPOOLING" },
        { 0x0010, "PRINTING" },
        { 0x0020, "OFFLINE" },
        { 0x0040, "PAPEROUT" },
        { 0x0080, "PRINTED" },
        { 0x0100, "DELETED" },
        { 0x0200, "BLOCKED_DEVQ" },
        { 0x0400, "USER_INTERVENTION" },
        { 0x0800, "RESTART" },
        { 0x1000, "COMPLETE" },
        { 0x2000, "RETAINED" },
    };
    return WordsOf(status, table);
}

// No space follows the comma, and an empty list gives an empty text.
std::string JoinWords(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty())
            text += ',';
        text += w;
    }
    return text;
}

} // namespace pb
