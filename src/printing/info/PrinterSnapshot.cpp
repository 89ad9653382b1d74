/*
 * Turns one spooler printer snapshot into the printer record that WMI queries read. The CUPS type
 * bits, state and state reasons are first reduced to flags and status words. PrinterRecordOf then
 * writes these into the record beside the texts and numbers the snapshot carries. PrinterStatusOf
 * supplies the Windows status bits, while the helpers here choose WMI's own smaller status and
 * error codes from the same state and reasons. A value the snapshot lacks leaves its field unset,
 * so that a reader can tell "unknown" from zero or false. The URI helpers keep credentials out of
 * the port and server names.
 */
#include "printing/info/PrinterSnapshot.h"

#include "printing/info/PrinterStatus.h"

#include <utility>

namespace pb {

namespace {

// CUPS printer-type bits.
constexpr uint32_t kCupsRemote = 0x2;
constexpr uint32_t kCupsFax = 0x40000;

std::string_view Authority(std::string_view uri)
{
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::string_view rest = uri.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

/// The printer's state words as WMI's PrinterStatus and ExtendedPrinterStatus give them.
std::pair<uint16_t, uint16_t> StatusPair(const TSpoolPrinterSnapshot& p)
{
    // An offline reason outranks the state, so an idle printer with "offline-report" gives 7 in
    // both words.
    for (const std::string& reason : p.stateReasons)
        if (ReasonKeyword(reason) == "offline")
            return { 7, 7 };
    // PrinterStatus has no value for paused, so a stopped printer (5) is 1 (other) there and 8
    // (paused) in the extended word. A state other than 4 or 5 reads as idle.
    switch (p.state) {
    case 4:
        return { 4, 4 };
    case 5:
        return { 1, 8 };
    default:
        return { 3, 3 };
    }
}

// Only the "-error" severity counts: "media-jam-error" does, "media-jam-warning" does not. The
// size test asks for at least one character before the ending.
bool HasErrorReason(const TSpoolPrinterSnapshot& p)
{
    for (const std::string& reason : p.stateReasons)
        if (reason.size() > 6 && reason.compare(reason.size() - 6, 6, "-error") == 0)
            return true;
    return false;
}

// WMI's DetectedErrorState code. The reasons are the outer loop, so the first reason that the
// table knows decides, not the gravest: "toner-low-warning" before "media-empty-error" gives 5.
// With no known keyword, an "-error" reason still gives 1 (other), and otherwise the result is 0
// (unknown).
uint16_t DetectedErrorState(const TSpoolPrinterSnapshot& p)
{
    static const std::pair<const char*, uint16_t> table[] = {
        { "media-low", 3 },
        { "media-empty", 4 },
        { "toner-low", 5 },
        { "toner-empty", 6 },
        { "door-open", 7 },
        { "cover-open", 7 },
        { "media-jam", 8 },
        { "offline", 9 },
    };
    for (const std::string& reason : p.stateReasons) {
        const std::string_view keyword = ReasonKeyword(reason);
        for (const auto& [known, value] : table)
            if (keyword == known)
                return value;
    }
    return HasErrorReason(p) ? 1 : 0;
}

TNullableStringArray TextArray(const std::vector<std::string>& values)
{
    TNullableStringArray array;
    for (const std::string& v : values)
        array.emplace_back(v);
    return array;
}

// A missing or negative value leaves the field absent; cast to an unsigned type, -1 would turn
// into a huge number.
template <typename T> void SetIf(TNullable<T>& field, const std::optional<int64_t>& value)
{
    if (value && *value >= 0)
        field.SetValue(static_cast<T>(*value));
}

} // namespace

std::string StripUriUserInfo(std::string_view uri)
{
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos)
        return std::string(uri);
    // The position is kept, rather than calling Authority, because the text on both sides of the
    // user info is joined again below.
    const std::size_t authority = scheme + 3;
    const std::size_t end = uri.find_first_of("/?#", authority);
    const std::string_view host
        = uri.substr(authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
    const std::size_t at = host.rfind('@');
    if (at == std::string_view::npos)
        return std::string(uri);
    return std::string(uri.substr(0, authority)) + std::string(uri.substr(authority + at + 1));
}

std::string UriHost(std::string_view uri)
{
    std::string_view host = Authority(uri);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    // A bracketed IPv6 address has colons of its own, so it is taken out before the port is cut at
    // the first colon: "[::1]:631" gives "::1". Without a closing bracket there is no host.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? std::string() : std::string(host.substr(1, close - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

TDateTime UtcSecondsToDateTime(int64_t seconds)
{
    return TDateTime(std::chrono::milliseconds(seconds * 1000));
}

TExtendedInfoPrinter PrinterRecordOf(const TSpoolPrinterSnapshot& p, bool isDefault, const std::string& hostName)
{
    const bool network = (p.type & kCupsRemote) != 0;
    // "Local Raw Printer" is the model CUPS reports for a queue without a driver; a missing model
    // is treated the same way.
    const bool rawOnly = p.makeAndModel.empty() || p.makeAndModel == "Local Raw Printer";
    // Network and Local exclude each other. A shared local default printer with a driver gets 0x40
    // | 0x4 | 0x8 = 0x4C. The boolean fields below repeat several of these bits and have to change
    // with them.
    uint32_t attributes = network ? kPrinterAttributeNetwork : kPrinterAttributeLocal;
    if (isDefault)
        attributes |= kPrinterAttributeDefault;
    if (p.shared)
        attributes |= kPrinterAttributeShared;
    if (p.state == 5)
        attributes |= kPrinterAttributeWorkOffline;
    if (rawOnly)
        attributes |= kPrinterAttributeRawOnly;
    if (p.type & kCupsFax)
        attributes |= kPrinterAttributeFax;

    TExtendedInfoPrinter r;
    r.Attributes.SetValue(attributes);
    r.Caption.SetValue(p.name);
    r.DeviceID.SetValue(p.name);
    r.Name.SetValue(p.name);
    r.Default.SetValue(isDefault);
    // A device URI may carry a password, and the port name goes out to whoever reads the record.
    r.PortName.SetValue(StripUriUserInfo(p.deviceUri));
    r.Comment.SetValue(p.info);
    r.Location.SetValue(p.location);
    if (!p.makeAndModel.empty())
        r.DriverName.SetValue(p.makeAndModel);

    r.Local.SetValue(!network);
    r.Network.SetValue(network);
    r.Shared.SetValue(p.shared);
    r.RawOnly.SetValue(rawOnly);
    r.WorkOffline.SetValue(p.state == 5);
    // These are set to false rather than left absent, so a reader gets a definite answer.
    for (TNullable<bool>* no : { &r.Direct, &r.DoCompleteFirst, &r.EnableBIDI, &r.EnableDevQueryPrint, &r.Hidden,
             &r.KeepPrintedJobs, &r.Queued })
        no->SetValue(false);

    // Capabilities in the order of their codes.
    static const struct {
        uint32_t bit;
        uint16_t code;
        const char* text;
    } capabilities[] = {
        { 0x8, 2, "Color" },
        { 0x10, 3, "Duplex" },
        { 0x40, 4, "Copies" },
        { 0x80, 5, "Collate" },
        { 0x20, 6, "Stapling" },
        { 0x100, 8, "Punch" },
        { 0x200, 9, "Cover" },
        { 0x400, 10, "Bind" },
    };
    // Both arrays grow together, so entry i of the descriptions explains code i. A type with bits
    // 0x18 gives the codes 2 and 3 with "Color" and "Duplex".
    for (const auto& c : capabilities)
        if (p.type & c.bit) {
            r.Capabilities.emplace_back(c.code);
            r.CapabilityDescriptions.emplace_back(std::string(c.text));
        }

    r.AvailableJobSheets = TextArray(p.jobSheetsSupported);
    // Only the first default sheet is used. "none" gives an empty text, which differs from the
    // absent field of a printer that reports no default at all.
    if (!p.jobSheetsDefault.empty())
        r.SeparatorFile.SetValue(p.jobSheetsDefault.front() == "none" ? std::string() : p.jobSheetsDefault.front());
    SetIf(r.AveragePagesPerMinute, p.pagesPerMinute);
    SetIf(r.JobCountSinceLastReset, p.queuedJobCount);
    SetIf(r.DefaultCopies, p.copiesDefault);
    SetIf(r.DefaultNumberUp, p.numberUpDefault);
    SetIf(r.DefaultPriority, p.jobPriorityDefault);
    SetIf(r.MaxCopies, p.maxCopies);
    SetIf(r.MaxNumberUp, p.maxNumberUp);
    if (!p.mediaTypeDefault.empty())
        r.DefaultPaperType.SetValue(p.mediaTypeDefault);
    if (!p.documentFormatDefault.empty()) {
        r.DefaultMimeType.SetValue(p.documentFormatDefault);
        r.PrintJobDataType.SetValue(p.documentFormatDefault);
    }
    r.MimeTypesSupported = TextArray(p.documentFormatSupported);
    // A resolution of zero or less means none is known, so the field stays absent.
    if (p.xdpi > 0)
        r.HorizontalResolution.SetValue(static_cast<uint32_t>(p.xdpi));
    if (p.ydpi > 0)
        r.VerticalResolution.SetValue(static_cast<uint32_t>(p.ydpi));
    r.PrinterPaperNames = TextArray(p.paperNames);

    const uint32_t statusBits = PrinterStatusOf(p.state, p.stateReasons);
    r.PrinterState.SetValue(statusBits);
    // The status as a printer change reports it: the low 16 bits of the status word, and the
    // words of its bits, so that a page sees PAUSED, OFFLINE or PAPER_OUT in words.
    r.StatusInfo.SetValue(static_cast<uint16_t>(statusBits & 0xFFFF));
    // The words come from the full status, so bits above the low 16, such as DOOR_OPEN, show up
    // here though StatusInfo loses them. A stopped printer with "media-empty-error" has 0x1 | 0x2
    // | 0x10 = 0x13 and reads "ERROR,PAPER_OUT,PAUSED".
    r.Status.SetValue(JoinWords(PrinterStatusToStrings(statusBits)));
    const auto [status, extended] = StatusPair(p);
    r.PrinterStatus.SetValue(status);
    r.ExtendedPrinterStatus.SetValue(extended);
    r.DetectedErrorState.SetValue(DetectedErrorState(p));
    // The state message can also be plain information, so it counts as an error description only
    // beside an "-error" reason.
    if (HasErrorReason(p))
        r.ErrorDescription.SetValue(p.stateMessage);

    if (network) {
        // The unstripped URI will do here, as UriHost drops the user info itself. A URI without a
        // host leaves ServerName absent.
        if (std::string host = UriHost(p.deviceUri); !host.empty())
            r.ServerName.SetValue(std::move(host));
    }
    if (p.shared)
        r.ShareName.SetValue(p.name);
    r.CreationClassName.SetValue("Win32_Printer");
    r.SystemCreationClassName.SetValue("Win32_ComputerSystem");
    r.SystemName.SetValue(hostName);
    r.SpoolEnabled.SetValue(true);
    return r;
}

} // namespace pb
