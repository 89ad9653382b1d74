#pragma once

// The printer and print-job records that the watchers, the printer queries and the operations
// reporting to pages pass around, and their JSON writers. Every field is an optional value, so a
// record says exactly what its source delivered.
//
// The printer record's fields are listed once, in PB_PRINTER_FIELDS (field name, JSON key, type).
// That one list declares the record, names its JSON keys and feeds ForEachPrinterField, which is
// how every other piece of code that handles the fields by name (the JSON writer, the WMI printer
// class, the printer-properties conversions) walks them; nothing else spells the 85 fields out.

#include "core/Json.h"
#include "core/Nullable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace pb {

/// One spooler job as one status report saw it. A plain record: the creator owns it; not
/// thread-safe.
struct TPrintJobStatus {
    TNullable<uint32_t> Id;
    TNullable<std::string> Name; ///< document name
    TNullable<std::string> Paper; ///< paper (form) name of the job
    TNullable<uint32_t> Priority;
    TNullable<uint32_t> State; ///< JOB_STATUS_* bits
    TNullable<std::string> StateDescription; ///< the status words of State, joined by ","
    TNullable<TDateTime> DateCreation;
    TNullable<TDateTime> DateProcessing;
    TNullable<TDateTime> DateCompleted;
    TNullable<uint32_t> TotalPages;
    TNullable<uint32_t> CompletedPages;
    TNullable<std::string> Printer;
    TNullable<std::string> User;
    TNullable<uint32_t> TotalBytes;
    TNullable<uint32_t> PrintedBytes;
    /// The change word of the report that produced the record (decides a job's last report);
    /// internal, never written to JSON.
    TNullable<uint32_t> ChangeFlags;
};

/// The fifteen members pages receive for a job, in their fixed order; ChangeFlags is left out.
Json PrintJobStatusToJSON(const TPrintJobStatus& status);

/// The kinds of printer field, after the WMI property types (uint32, uint16, string, boolean,
/// datetime, string[], uint16[]).
enum class TFieldType { LongWord, Word, String, Boolean, DateTime, StringArray, UInt16Array };

template <TFieldType type> struct TFieldStorage;
template <> struct TFieldStorage<TFieldType::LongWord> {
    using Type = TNullable<uint32_t>;
};
template <> struct TFieldStorage<TFieldType::Word> {
    using Type = TNullable<uint16_t>;
};
template <> struct TFieldStorage<TFieldType::String> {
    using Type = TNullable<std::string>;
};
template <> struct TFieldStorage<TFieldType::Boolean> {
    using Type = TNullable<bool>;
};
template <> struct TFieldStorage<TFieldType::DateTime> {
    using Type = TNullable<TDateTime>;
};
template <> struct TFieldStorage<TFieldType::StringArray> {
    using Type = TNullableStringArray;
};
template <> struct TFieldStorage<TFieldType::UInt16Array> {
    using Type = TNullableUInt16Array;
};
/// The C++ type that holds a field of the given kind.
template <TFieldType type> using TFieldOf = typename TFieldStorage<type>::Type;

// The properties of the WMI printer class, in their fixed order (also the order of the JSON
// keys): X(field name = WMI property name, JSON key, kind). Only Default has a key of its own.
#define PB_PRINTER_FIELDS(X)                                                                                           \
    X(Attributes, "Attributes", LongWord)                                                                              \
    X(Availability, "Availability", Word)                                                                              \
    X(AvailableJobSheets, "AvailableJobSheets", StringArray)                                                           \
    X(AveragePagesPerMinute, "AveragePagesPerMinute", LongWord)                                                        \
    X(Capabilities, "Capabilities", UInt16Array)                                                                       \
    X(CapabilityDescriptions, "CapabilityDescriptions", StringArray)                                                   \
    X(Caption, "Caption", String)                                                                                      \
    X(CharSetsSupported, "CharSetsSupported", StringArray)                                                             \
    X(Comment, "Comment", String)                                                                                      \
    X(ConfigManagerErrorCode, "ConfigManagerErrorCode", LongWord)                                                      \
    X(ConfigManagerUserConfig, "ConfigManagerUserConfig", Boolean)                                                     \
    X(CreationClassName, "CreationClassName", String)                                                                  \
    X(CurrentCapabilities, "CurrentCapabilities", UInt16Array)                                                         \
    X(CurrentCharSet, "CurrentCharSet", String)                                                                        \
    X(CurrentLanguage, "CurrentLanguage", Word)                                                                        \
    X(CurrentMimeType, "CurrentMimeType", String)                                                                      \
    X(CurrentNaturalLanguage, "CurrentNaturalLanguage", String)                                                        \
    X(CurrentPaperType, "CurrentPaperType", String)                                                                    \
    X(Default, "IsDefault", Boolean)                                                                                   \
    X(DefaultCapabilities, "DefaultCapabilities", UInt16Array)                                                         \
    X(DefaultCopies, "DefaultCopies", LongWord)                                                                        \
    X(DefaultLanguage, "DefaultLanguage", Word)                                                                        \
    X(DefaultMimeType, "DefaultMimeType", String)                                                                      \
    X(DefaultNumberUp, "DefaultNumberUp", LongWord)                                                                    \
    X(DefaultPaperType, "DefaultPaperType", String)                                                                    \
    X(DefaultPriority, "DefaultPriority", LongWord)                                                                    \
    X(Description, "Description", String)                                                                              \
    X(DetectedErrorState, "DetectedErrorState", Word)                                                                  \
    X(DeviceID, "DeviceID", String)                                                                                    \
    X(Direct, "Direct", Boolean)                                                                                       \
    X(DoCompleteFirst, "DoCompleteFirst", Boolean)                                                                     \
    X(DriverName, "DriverName", String)                                                                                \
    X(EnableBIDI, "EnableBIDI", Boolean)                                                                               \
    X(EnableDevQueryPrint, "EnableDevQueryPrint", Boolean)                                                             \
    X(ErrorCleared, "ErrorCleared", Boolean)                                                                           \
    X(ErrorDescription, "ErrorDescription", String)                                                                    \
    X(ErrorInformation, "ErrorInformation", StringArray)                                                               \
    X(ExtendedDetectedErrorState, "ExtendedDetectedErrorState", Word)                                                  \
    X(ExtendedPrinterStatus, "ExtendedPrinterStatus", Word)                                                            \
    X(Hidden, "Hidden", Boolean)                                                                                       \
    X(HorizontalResolution, "HorizontalResolution", LongWord)                                                          \
    X(InstallDate, "InstallDate", DateTime)                                                                            \
    X(JobCountSinceLastReset, "JobCountSinceLastReset", LongWord)                                                      \
    X(KeepPrintedJobs, "KeepPrintedJobs", Boolean)                                                                     \
    X(LanguagesSupported, "LanguagesSupported", UInt16Array)                                                           \
    X(LastErrorCode, "LastErrorCode", LongWord)                                                                        \
    X(Local, "Local", Boolean)                                                                                         \
    X(Location, "Location", String)                                                                                    \
    X(MarkingTechnology, "MarkingTechnology", Word)                                                                    \
    X(MaxCopies, "MaxCopies", LongWord)                                                                                \
    X(MaxNumberUp, "MaxNumberUp", LongWord)                                                                            \
    X(MaxSizeSupported, "MaxSizeSupported", LongWord)                                                                  \
    X(MimeTypesSupported, "MimeTypesSupported", StringArray)                                                           \
    X(Name, "Name", String)                                                                                            \
    X(NaturalLanguagesSupported, "NaturalLanguagesSupported", StringArray)                                             \
    X(Network, "Network", Boolean)                                                                                     \
    X(PaperSizesSupported, "PaperSizesSupported", UInt16Array)                                                         \
    X(PaperTypesAvailable, "PaperTypesAvailable", StringArray)                                                         \
    X(Parameters, "Parameters", String)                                                                                \
    X(PNPDeviceID, "PNPDeviceID", String)                                                                              \
    X(PortName, "PortName", String)                                                                                    \
    X(PowerManagementCapabilities, "PowerManagementCapabilities", UInt16Array)                                         \
    X(PowerManagementSupported, "PowerManagementSupported", Boolean)                                                   \
    X(PrinterPaperNames, "PrinterPaperNames", StringArray)                                                             \
    X(PrinterState, "PrinterState", LongWord)                                                                          \
    X(PrinterStatus, "PrinterStatus", Word)                                                                            \
    X(PrintJobDataType, "PrintJobDataType", String)                                                                    \
    X(PrintProcessor, "PrintProcessor", String)                                                                        \
    X(Priority, "Priority", LongWord)                                                                                  \
    X(Queued, "Queued", Boolean)                                                                                       \
    X(RawOnly, "RawOnly", Boolean)                                                                                     \
    X(SeparatorFile, "SeparatorFile", String)                                                                          \
    X(ServerName, "ServerName", String)                                                                                \
    X(Shared, "Shared", Boolean)                                                                                       \
    X(ShareName, "ShareName", String)                                                                                  \
    X(SpoolEnabled, "SpoolEnabled", Boolean)                                                                           \
    X(StartTime, "StartTime", DateTime)                                                                                \
    X(Status, "Status", String)                                                                                        \
    X(StatusInfo, "StatusInfo", Word)                                                                                  \
    X(SystemCreationClassName, "SystemCreationClassName", String)                                                      \
    X(SystemName, "SystemName", String)                                                                                \
    X(TimeOfLastReset, "TimeOfLastReset", DateTime)                                                                    \
    X(UntilTime, "UntilTime", DateTime)                                                                                \
    X(VerticalResolution, "VerticalResolution", LongWord)                                                              \
    X(WorkOffline, "WorkOffline", Boolean)

/// One printer field as the table above describes it.
struct TPrinterField {
    std::string_view name; ///< field and WMI property name
    std::string_view key; ///< JSON key
    TFieldType type;
};

/// One printer with one optional value per WMI printer property. Fresh: every scalar absent,
/// every array empty. A plain record: the creator owns it; not thread-safe.
struct TExtendedInfoPrinter {
#define PB_DECLARE_PRINTER_FIELD(name, key, type) TFieldOf<TFieldType::type> name;
    PB_PRINTER_FIELDS(PB_DECLARE_PRINTER_FIELD)
#undef PB_DECLARE_PRINTER_FIELD
};

/// The 85 fields in table order.
inline constexpr TPrinterField kPrinterFields[] = {
#define PB_DESCRIBE_PRINTER_FIELD(name, key, type) { #name, key, TFieldType::type },
    PB_PRINTER_FIELDS(PB_DESCRIBE_PRINTER_FIELD)
#undef PB_DESCRIBE_PRINTER_FIELD
};

/// Calls fn(const TPrinterField&, field) for every field of printer, in table order; the field is
/// a const reference when printer is const. fn's exceptions reach the caller.
template <typename Printer, typename Fn>
requires std::is_same_v<std::remove_const_t<Printer>, TExtendedInfoPrinter>
void ForEachPrinterField(Printer& printer, Fn&& fn)
{
    std::size_t index = 0;
#define PB_VISIT_PRINTER_FIELD(name, key, type) fn(kPrinterFields[index++], printer.name);
    PB_PRINTER_FIELDS(PB_VISIT_PRINTER_FIELD)
#undef PB_VISIT_PRINTER_FIELD
}

/// The 85 members in table order, each under its JSON key.
Json ExtendedInfoPrinterToJSON(const TExtendedInfoPrinter& printer);

} // namespace pb
