/*
 * Answers WMI queries for printers, printer drivers and print jobs out of one printer information
 * source. Each provider gives a list of property names and, per object, a row of values; the two
 * are matched by position, so their orders must agree. Printers pass from snapshot to record to
 * values, drivers are gathered from the printers' models, and jobs get their status words with the
 * help of their printers' reasons. The providers read the source anew for each query and keep no
 * results here.
 */
#include "printing/info/PrinterWmiProviders.h"

#include "core/AppUtils.h"
#include "printing/info/PrinterSnapshot.h"
#include "printing/info/PrinterStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <type_traits>

namespace pb {

namespace {

// The overloads let the field visitor below convert a field by its type alone. An absent field
// becomes a WMI null, never 0, false or an empty text.
TWmiValue ValueOf(const TNullable<uint32_t>& v)
{
    return v.HasValue() ? TWmiValue::Unsigned(v.GetValue()) : TWmiValue::Null();
}
TWmiValue ValueOf(const TNullable<uint16_t>& v)
{
    return v.HasValue() ? TWmiValue::Unsigned(v.GetValue()) : TWmiValue::Null();
}
TWmiValue ValueOf(const TNullable<std::string>& v)
{
    return v.HasValue() ? TWmiValue::Text(v.GetValue()) : TWmiValue::Null();
}
TWmiValue ValueOf(const TNullable<bool>& v)
{
    return v.HasValue() ? TWmiValue::Boolean(v.GetValue()) : TWmiValue::Null();
}
/// WMI's own date-time text (CIM_DATETIME, "yyyymmddHHMMSS.mmmmmm+000"), which readers of the
/// class parse by its first fourteen digits.
TWmiValue ValueOf(const TNullable<TDateTime>& v)
{
    if (!v.HasValue())
        return TWmiValue::Null();
    using namespace std::chrono;
    // Floor, unlike a plain cast, rounds down before 1970 too, so the time of day is never
    // negative: one millisecond before the epoch is 23:59:59.999 on 1969-12-31.
    const local_days day = floor<days>(v.GetValue());
    const year_month_day ymd { day };
    const hh_mm_ss<milliseconds> clock { v.GetValue() - day };
    char text[32];
    // Milliseconds are multiplied by 1000 to fill the six microsecond digits: 2024-03-05
    // 07:08:09.250 gives "20240305070809.250000+000". The offset is fixed, so the value is written
    // as UTC without conversion.
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d.%06d+000", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()) * 1000);
    return TWmiValue::Text(text);
}
// An empty array stays an empty array rather than becoming null, and an absent element becomes a
// null inside it.
template <typename T> TWmiValue ValueOf(const std::vector<TNullable<T>>& array)
{
    TWmiValue::TArray elements;
    for (const TNullable<T>& element : array)
        elements.push_back(ValueOf(element));
    return TWmiValue::Array(std::move(elements));
}

// Negative numbers count as unknown, since a cast of -1 to uint64_t would give a huge value.
template <typename T> TWmiValue Optional(const std::optional<T>& value)
{
    return value && *value >= 0 ? TWmiValue::Unsigned(static_cast<uint64_t>(*value)) : TWmiValue::Null();
}

} // namespace

std::vector<TWmiValue> PrinterRecordToWmiValues(const TExtendedInfoPrinter& printer)
{
    std::vector<TWmiValue> values;
    values.reserve(std::size(kPrinterFields));
    // Value i belongs to name i of TWin32PrinterProvider::PropertyNames, so fields have to be
    // visited in the order of kPrinterFields.
    ForEachPrinterField(printer, [&](const TPrinterField&, const auto& field) { values.push_back(ValueOf(field)); });
    return values;
}

std::vector<std::string> TWin32PrinterProvider::PropertyNames() const
{
    std::vector<std::string> names;
    for (const TPrinterField& field : kPrinterFields)
        names.emplace_back(field.name);
    return names;
}

// Entry i of needed tells whether the query reads property i, in the order of PropertyNames.
std::vector<std::vector<TWmiValue>> TWin32PrinterProvider::Objects(const std::vector<bool>& needed)
{
    // The paper names cost the source a request per printer: read only for a query that reads them.
    const auto papers = std::find_if(std::begin(kPrinterFields), std::end(kPrinterFields),
        [](const TPrinterField& field) { return field.name == "PrinterPaperNames"; });
    const auto papersAt = static_cast<std::size_t>(papers - std::begin(kPrinterFields));
    // The bounds test covers a needed list that is too short, and also a table without that field,
    // where papersAt is the table's size. In both cases the paper names are not read.
    const std::vector<TSpoolPrinterSnapshot> printers = m_source.Printers(papersAt < needed.size() && needed[papersAt]);
    const std::string defaultName = m_source.DefaultPrinterName();
    const std::string host = GetHostName();
    std::vector<std::vector<TWmiValue>> objects;
    // An empty default name marks no printer as default, not even one whose own name is empty.
    for (const TSpoolPrinterSnapshot& p : printers)
        objects.push_back(PrinterRecordToWmiValues(
            PrinterRecordOf(p, !defaultName.empty() && SameTextLower(p.name, defaultName), host)));
    return objects;
}

std::vector<std::string> TWin32PrinterDriverProvider::PropertyNames() const
{
    return { "Name", "Version", "SupportedPlatform" };
}

// Gives one object per distinct model, in the order the printers first show it. Printers without a
// model add none, and several printers sharing a model count once.
std::vector<std::vector<TWmiValue>> TWin32PrinterDriverProvider::Objects(const std::vector<bool>&)
{
    std::vector<std::string> drivers;
    for (const TSpoolPrinterSnapshot& p : m_source.Printers(false))
        if (!p.makeAndModel.empty() && std::find(drivers.begin(), drivers.end(), p.makeAndModel) == drivers.end())
            drivers.push_back(p.makeAndModel);
    std::vector<std::vector<TWmiValue>> objects;
    // The name follows the class's "name,version,platform" form, so a model "X" gives "X,3,Linux".
    // Version and platform appear again as properties of their own and must agree with it.
    for (const std::string& driver : drivers)
        objects.push_back({ TWmiValue::Text(driver + ",3,Linux"), TWmiValue::Unsigned(3), TWmiValue::Text("Linux") });
    return objects;
}

// The rows built in Objects follow this order, so a property added here needs its value at the
// same place there.
std::vector<std::string> TWin32PrintJobProvider::PropertyNames() const
{
    return { "JobId", "Name", "Document", "Owner", "Status", "StatusMask", "Priority", "PagesPrinted", "Size",
        "TimeSubmitted" };
}

std::vector<std::vector<TWmiValue>> TWin32PrintJobProvider::Objects(const std::vector<bool>&)
{
    // Sorting by id makes the order of the answer independent of the order in which the source
    // lists jobs.
    std::vector<TSpoolJobSnapshot> jobs = m_source.Jobs();
    std::sort(
        jobs.begin(), jobs.end(), [](const TSpoolJobSnapshot& a, const TSpoolJobSnapshot& b) { return a.id < b.id; });
    // A stopped job's words depend on its printer's reasons; read them only when a job needs them.
    std::vector<TSpoolPrinterSnapshot> printers;
    // Leaving the list empty otherwise loses nothing, as JobStatusOf reads the printer's reasons
    // only for state 6.
    if (std::any_of(jobs.begin(), jobs.end(), [](const TSpoolJobSnapshot& j) { return j.state == 6; }))
        printers = m_source.Printers(false);
    std::vector<std::vector<TWmiValue>> objects;
    for (const TSpoolJobSnapshot& j : jobs) {
        // A job whose printer is not in the list keeps empty reasons; if it is stopped, it then
        // reads as plain PAUSED.
        std::vector<std::string> printerReasons;
        for (const TSpoolPrinterSnapshot& p : printers)
            if (p.name == j.printer)
                printerReasons = p.stateReasons;
        const uint32_t status = JobStatusOf(j.state, j.stateReasons, printerReasons);
        std::optional<int64_t> size;
        // The source counts in units of 1024 bytes, while Size is in bytes and capped at the
        // 32-bit maximum: 5000000 units would be 5120000000 bytes and give 4294967295. An unknown
        // size stays null.
        if (j.kOctets)
            size = std::min<int64_t>(*j.kOctets * 1024, 0xFFFFFFFF);
        // Name and Document both carry the job's name. The submission time is ISO 8601 text, not
        // the CIM form that ValueOf writes for printer dates, and a time of 0 or less gives null.
        objects.push_back({
            TWmiValue::Unsigned(j.id),
            TWmiValue::Text(j.name),
            TWmiValue::Text(j.name),
            TWmiValue::Text(j.user),
            TWmiValue::Text(JoinWords(JobStatusToStrings(status))),
            TWmiValue::Unsigned(status),
            Optional(j.priority),
            Optional(j.impressionsCompleted),
            Optional(size),
            j.timeCreated > 0 ? TWmiValue::Text(DateTimeToISO8601(UtcSecondsToDateTime(j.timeCreated), true))
                              : TWmiValue::Null(),
        });
    }
    return objects;
}

// All three classes get the same source, so drivers and jobs are drawn from the same printers that
// the printer class lists.
void RegisterPrinterWmiProviders(TWmiProviders& providers, PrinterInfoSource& source)
{
    providers.Register(std::make_shared<TWin32PrinterProvider>(source));
    providers.Register(std::make_shared<TWin32PrinterDriverProvider>(source));
    providers.Register(std::make_shared<TWin32PrintJobProvider>(source));
}

} // namespace pb
