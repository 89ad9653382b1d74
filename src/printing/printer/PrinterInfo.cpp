/*
 * Answers requests about a named printer, reads driver details through WMI queries and switches
 * the default printer. The paper and tray queries share OnNamedPrinter, which selects the
 * requested printer on the process-wide Printer object, runs the query and lets a
 * TPrinterSelectionKeeper bring the former selection back. SetDefaultPrinter bypasses that object
 * and writes through the source held in g_source.
 */
#include "printing/printer/PrinterInfo.h"

#include "core/AppUtils.h"
#include "platform/EventLog.h"
#include "platform/PrinterInfoSource.h"
#include "printing/printer/AppPrinters.h"
#include "wmi/WmiQuery.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pb {

namespace {

// The atomic covers only the pointer; it does not keep the object behind it alive.
std::atomic<PrinterInfoSource*> g_source { nullptr };

/// The value of key as text; nothing when data has no such member.
std::optional<std::string> DataText(const Json& data, const char* key)
{
    if (!data.is_object())
        return std::nullopt;
    const auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    // A member that is present but not a text still counts: null yields the name "null", not a
    // missing value.
    return it->is_string() ? it->get<std::string>() : DumpJson(*it);
}

TPrinter& ThePrinter()
{
    if (!Printer)
        throw EPrinter("No printers defined!");
    return *Printer;
}

/// Runs query on the printer named by data's "printer_name" (selected first), with the selection
/// kept; fallback when the member is absent.
template <typename Result, typename Query> Result OnNamedPrinter(const Json& data, Result fallback, Query query)
{
    const std::optional<std::string> name = DataText(data, "printer_name");
    // Returns before ThePrinter is called, so a request without a name gets the fallback even when
    // there is no Printer object, instead of an EPrinter.
    if (!name)
        return fallback;
    TPrinter& printer = ThePrinter();
    // Must be constructed before SetPrinter, or it would record the new selection. Its destructor
    // runs after the result has been built and also when SetPrinter or query throws.
    TPrinterSelectionKeeper keeper(printer);
    printer.SetPrinter(*name);
    return query(printer);
}

/// The names of a paper or tray list as a JSON array; a failure is logged and raised.
template <typename List> Json NameList(const std::string& printerName, const char* what, EventLog* log, List list)
{
    // The list is passed as a callable so that fetching it happens inside this try and a failure
    // there is logged as well.
    try {
        Json names = Json::array();
        for (const TNamedId& entry : list())
            names.push_back(entry.Name);
        return names;
    } catch (const std::exception& e) {
        if (log)
            log->Write(EventType::Error,
                std::string("Listing the ") + what + " of printer \"" + printerName + "\" failed: " + e.what());
        // Rethrows the original exception, so an EPrinter reaches the caller with its type intact.
        throw;
    }
}

std::runtime_error Wrapped(const char* what, const std::exception& e)
{
    return std::runtime_error(
        std::string("Error trying to get the printer driver ") + what + ". Data:\r\n\r\n" + e.what());
}

/// text as a LIKE pattern that matches only itself: the wildcard characters as one-character sets.
std::string LikeLiteral(const std::string& text)
{
    // "Laser_50%" becomes "Laser[_]50[%]". The caller appends its own "%" afterwards, so that one
    // stays a wildcard.
    std::string pattern;
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '[')
            pattern += std::string("[") + c + "]";
        else
            pattern += c;
    }
    return pattern;
}

} // namespace

PrinterInfoSource* SetPrinterInfoSource(PrinterInfoSource* source)
{
    // Handing back the former source lets a caller reinstall it later.
    return g_source.exchange(source);
}

PrinterInfoSource* GetPrinterInfoSource()
{
    return g_source.load();
}

std::string GetDefaultPaperName(const Json& data)
{
    return OnNamedPrinter(data, std::string(), [](TPrinter& p) { return p.DoGetDefaultPaperName(); });
}

std::string GetDefaultTrayName(const Json& data)
{
    return OnNamedPrinter(data, std::string(), [](TPrinter& p) { return p.DefaultBinName(); });
}

Json GetPaperInfo(const Json& data)
{
    // Checked before OnNamedPrinter, so a request without a paper never touches the printer
    // selection.
    const std::optional<std::string> paper = DataText(data, "paper_name");
    if (!paper)
        return Json::object();
    return OnNamedPrinter(data, Json::object(), [&](TPrinter& p) {
        TPaperSize& papers = p.PaperSize();
        // The paper is set before anything is read, because the sizes and the work area below are
        // those of the paper currently set.
        papers.SetPaperName(*paper);
        Json result = Json::object();
        result["dpi"] = p.XDPI();
        result["width"] = papers.Width();
        result["height"] = papers.Height();
        const TRect work = papers.PaperRect().WorkRect;
        result["printableArea"]
            = Json { { "left", work.Left }, { "top", work.Top }, { "right", work.Right }, { "bottom", work.Bottom } };
        return result;
    });
}

Json GetPapers(const Json& data, EventLog* log)
{
    return OnNamedPrinter(data, Json::object(), [&](TPrinter& p) {
        // The explicit reference return type matters: a plain lambda would deduce a value and copy
        // the whole list.
        return Json { { "papers", NameList(p.PrinterName(), "papers", log, [&]() -> const TNamedIdList& {
                           return p.PaperSize().SupportedPapers();
                       }) } };
    });
}

Json GetTrays(const Json& data, EventLog* log)
{
    return OnNamedPrinter(data, Json::object(), [&](TPrinter& p) {
        return Json { { "trays",
            NameList(p.PrinterName(), "trays", log, [&]() -> const TNamedIdList& { return p.SupportedBins(); }) } };
    });
}

bool PrinterSupportsDuplex()
{
    try {
        // The index test comes first so that GetCanDuplex is asked only with a printer selected.
        // Both calls sit inside the try because the function promises not to throw.
        if (!Printer || Printer->PrinterIndex() == -1)
            return false;
        return Printer->GetCanDuplex();
    } catch (const std::exception&) {
        return false;
    }
}

bool SetDefaultPrinter(const std::string& name)
{
    PrinterInfoSource* source = GetPrinterInfoSource();
    if (!source || name.empty())
        return false;
    try {
        return source->SetDefaultPrinterName(name);
    } catch (const std::exception&) {
        return false;
    }
}

std::string GetPrinterDriverName(const std::string& printerName)
{
    if (printerName.empty())
        return {};
    try {
        // EscapeQuotes escapes backslashes too, so the literal reads back as the name itself.
        const std::vector<TWmiRow> rows
            = QueryWmi("Win32_Printer", { "DriverName" }, "Caption = \"" + EscapeQuotes(printerName) + "\"");
        return rows.size() == 1 ? rows.front().Value("DriverName") : std::string();
    } catch (const std::exception& e) {
        throw Wrapped("name", e);
    }
}

int32_t GetPrinterDriverVersion(const std::string& driverName)
{
    if (driverName.empty())
        return 3;
    try {
        // The driver name is matched as it stands: its "%", "_" and "[" are no wildcards.
        const std::vector<TWmiRow> rows = QueryWmi(
            "Win32_PrinterDriver", { "Name" }, "Name LIKE \"" + EscapeQuotes(LikeLiteral(driverName)) + "%\"");
        // The LIKE pattern has no comma, so for "Laser" it also finds "Laser Pro,3". Requiring
        // "Laser," at the start, with case respected, drops such rows.
        const std::string prefix = driverName + ",";
        for (const TWmiRow& row : rows) {
            const std::string name = row.Value("Name");
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::size_t end = prefix.size();
            // For "Laser,3,x64" the prefix is 6 characters long and end stops at 7, so only "3" is
            // parsed.
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            const std::optional<int> version
                = ParseDecimal(std::string_view(name).substr(prefix.size(), end - prefix.size()));
            // The message quotes the text up to the next comma, or the rest of the name when there
            // is none. Being thrown inside the try, it is wrapped below like a query failure.
            if (!version)
                throw std::runtime_error("'" + name.substr(prefix.size(), name.find(',', prefix.size()) - prefix.size())
                    + "' is not a valid driver version");
            return *version;
        }
        return 3;
    } catch (const std::exception& e) {
        throw Wrapped("version", e);
    }
}

} // namespace pb
