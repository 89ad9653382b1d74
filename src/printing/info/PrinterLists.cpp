#include "printing/info/PrinterLists.h"

#include "core/AppUtils.h"
#include "platform/PrinterInfoSource.h"
#include "printing/info/AppTypes.h"
#include "printing/info/InfoPrintersHandler.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/OSPrinters.h"
#include "printing/printer/PrinterInfo.h"
#include "wmi/WmiQuery.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pb {

namespace {

/// An integer member: a JSON integer, or a text of decimal digits (with an optional "-"); absent
/// or null gives fallback. Anything else raises the conversion error.
int64_t IntegerKey(const Json& request, const char* key, int64_t fallback)
{
    const auto it = request.find(key);
    if (it == request.end() || it->is_null())
        return fallback;
    if (it->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
    if (it->is_number_integer())
        return it->get<int64_t>();
    const std::string text = it->is_string() ? it->get<std::string>() : DumpJson(*it);
    if (it->is_string()) {
        if (const std::optional<int> number = ParseDecimal(text))
            return *number;
    }
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
}

/// A text member; other JSON values as their JSON text; absent or null gives "".
std::string TextKey(const Json& request, const char* key)
{
    const auto it = request.find(key);
    if (it == request.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : DumpJson(*it);
}

/// The condition that finds the printer whose Caption is name (EscapeQuotes doubles its
/// backslashes too).
std::string CaptionCondition(const std::string& name)
{
    return "Caption = \"" + EscapeQuotes(name) + "\"";
}

const std::vector<std::string> kSummaryProperties
    = { "Caption", "Default", "EnableBIDI", "WorkOffline", "PortName", "Local", "Network", "Shared" };

/// The printer object's printers as the snapshot holds them; raises again what reading them
/// raised, at the point where the list needs them.
const std::vector<std::string>& PrinterNames(const TPrinterListSnapshot& snapshot)
{
    if (snapshot.printerNamesFailure)
        throw std::runtime_error(*snapshot.printerNamesFailure);
    return snapshot.printerNames;
}

/// The summary of the printer of a Win32_Printer row, from its capabilities (nullopt when they
/// could not be read): its name as the printer object has it, and what the printer object reports
/// of it once selected: its papers (the standard ones when it names none), trays, drawing
/// resolution and duplex. Raises EPrinter "Printer "%s" doesn't exist." for a printer the printer
/// object does not know or whose capabilities are missing.
Json SummaryOf(const TWmiRow& row, const std::optional<TSpoolCapabilities>& capabilities,
    const TPrinterListSnapshot& snapshot, const TPrinterIcons& icons)
{
    const std::string caption = row.Value("Caption");
    const std::vector<std::string>& printers = PrinterNames(snapshot);
    const auto known = std::find_if(
        printers.begin(), printers.end(), [&](const std::string& name) { return SameTextLower(name, caption); });
    if (known == printers.end() || !capabilities)
        throw EPrinter("Printer \"" + caption + "\" doesn't exist.");
    const std::string& name = *known;
    const std::vector<std::string>& paperNames
        = capabilities->paperNames.empty() ? TPaperSize::FallbackNames() : capabilities->paperNames;
    const auto isTrue = [&](const char* property) { return row.Value(property) == "True"; };
    Json summary = Json::object();
    summary["name"] = name;
    summary["default"] = isTrue("Default");
    summary["XDPI"] = TSpoolerPrinter::DrawingDpi(capabilities->xdpi);
    summary["YDPI"] = TSpoolerPrinter::DrawingDpi(capabilities->ydpi);
    summary["isLocal"] = isTrue("Local");
    summary["isNetwork"] = !isTrue("Local"); // Network is read but, as pages expect, not used
    summary["isShared"] = isTrue("Shared");
    summary["connected"] = !isTrue("WorkOffline");
    summary["BIDIEnabled"] = isTrue("EnableBIDI");
    summary["trays"] = capabilities->trayNames;
    summary["papers"] = paperNames;
    summary["port"] = row.Value("PortName");
    summary["duplex"] = capabilities->duplex;
    summary["icon"] = icons.Icon(name);
    return summary;
}

/// The summaries (CompletePrinterList); failures go to errors.
Json Summaries(
    const TPrinterListRequest& request, const TPrinterListSnapshot& snapshot, std::vector<std::string>& errors)
{
    const std::string& printerName = request.printerName;
    Json result = printerName.empty() ? Json::array() : Json::object();
    try {
        TPrinterIcons icons;
        if (request.iconSizeClass > 0) {
            // A second try when the first read found nothing (the spooler was restarting, say).
            icons = TPrinterIcons::Read(snapshot.iconImages, snapshot.source);
            if (icons.Empty())
                icons = TPrinterIcons::Read(snapshot.iconImages, snapshot.source);
        }
        std::vector<TWmiRow> rows;
        if (!printerName.empty()) {
            rows = QueryWmi("Win32_Printer", kSummaryProperties, CaptionCondition(printerName));
        } else {
            // One query for every printer (a query per printer would read every printer each
            // time); each name takes the first row whose Caption equals it, ignoring case, as the
            // condition of its own query would.
            std::vector<TWmiRow> all;
            std::optional<std::string> failure;
            try {
                all = QueryWmi("Win32_Printer", kSummaryProperties, "");
            } catch (const std::exception& e) {
                failure = e.what();
            }
            for (const std::string& queue : PrinterNames(snapshot)) {
                const auto found = std::find_if(all.begin(), all.end(),
                    [&](const TWmiRow& row) { return SameTextLower(row.Value("Caption"), queue); });
                if (!failure && found != all.end())
                    rows.push_back(*found);
                else
                    errors.push_back("Error trying to get the info for printer `" + queue
                        + "`. Data: " + failure.value_or("The printer is not known to the spooler"));
            }
        }
        if (rows.empty())
            return result;
        if (!snapshot.printerObject)
            throw EPrinter("No printers defined!");
        PrinterInfoSource* source = snapshot.source;
        if (!source)
            throw EPrinter("The printer descriptions cannot be read");
        // One read of each printer's capabilities serves all its fields.
        std::vector<std::string> captions;
        for (const TWmiRow& row : rows)
            captions.push_back(row.Value("Caption"));
        const std::vector<std::optional<TSpoolCapabilities>> capabilities = source->Capabilities(captions);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Json summary = SummaryOf(rows[i], capabilities.at(i), snapshot, icons);
            if (printerName.empty())
                result.push_back(std::move(summary));
            else
                result = std::move(summary);
        }
    } catch (const std::exception& e) {
        errors.push_back(std::string("Error trying to get the printers info. Data: ") + e.what());
    }
    return result;
}

/// Every Win32_Printer property (CompletePrinterList). Raises what the query and the converters
/// raise.
Json FullProperties(const std::string& printerName)
{
    std::string query = "SELECT * FROM Win32_Printer";
    if (!printerName.empty())
        query += " WHERE " + CaptionCondition(printerName);
    const TWmiObjects objects = ExecuteWql(WmiProviders(), query);
    Json result = printerName.empty() ? Json::array() : Json::object();
    for (const std::vector<TWmiValue>& values : objects.rows) {
        Json printer = ExtendedInfoPrinterToJSON(WmiObjectToPrinterRecord(objects.propertyNames, values));
        if (printerName.empty())
            result.push_back(std::move(printer));
        else
            result = std::move(printer);
    }
    return result;
}

} // namespace

TPrinterListRequest PrinterListRequestOf(const Json& data)
{
    TPrinterListRequest request;
    // Levels above 1 are summaries, as level 0.
    request.full = IntegerKey(data, "detail_level", 0) == 1;
    request.printerName = TextKey(data, "printer_name");
    const int64_t icons = IntegerKey(data, "printer_icon", 0);
    request.iconSizeClass = static_cast<int>(std::clamp<int64_t>(icons, 0, std::numeric_limits<int>::max()));
    return request;
}

TPrinterListSnapshot TakePrinterListSnapshot(const TPrinterListRequest& request)
{
    TPrinterListSnapshot snapshot;
    if (request.full)
        return snapshot;
    snapshot.source = GetPrinterInfoSource();
    // Icons come from the source's list, so without one there is nothing to draw them for.
    if (request.iconSizeClass > 0 && snapshot.source)
        snapshot.iconImages = DrawPrinterIconImages(request.iconSizeClass);
    snapshot.printerObject = Printer != nullptr;
    if (Printer) {
        try {
            // A list of all printers reads a list that changed or could not be read last time.
            if (request.printerName.empty())
                Printer->UpdatePrinters();
            snapshot.printerNames = Printer->Printers().Names();
        } catch (const std::exception& e) {
            snapshot.printerNamesFailure = e.what();
        }
    }
    return snapshot;
}

TPrinterListAnswer CompletePrinterList(const TPrinterListRequest& request, const TPrinterListSnapshot& snapshot)
{
    TPrinterListAnswer answer;
    try {
        answer.result
            = request.full ? FullProperties(request.printerName) : Summaries(request, snapshot, answer.errors);
    } catch (const std::exception& e) {
        answer.errors.emplace_back(e.what());
        answer.result.reset();
    }
    return answer;
}

} // namespace pb
