/*
 * Writes the printer and print-job records as JSON objects. Job members are spelled out one by
 * one, while printer members come from the field table through ForEachPrinterField, where overload
 * resolution on each field's C++ type picks the writer. Compile-time checks hold the table to its
 * expected number of fields, in total and by type.
 */
#include "printing/info/AppTypes.h"

#include <algorithm>

namespace pb {

namespace {

// Being constexpr, it can run inside the static_asserts and costs nothing at run time.
constexpr std::size_t CountFields(TFieldType type)
{
    return static_cast<std::size_t>(std::count_if(std::begin(kPrinterFields), std::end(kPrinterFields),
        [type](const TPrinterField& field) { return field.type == type; }));
}

// The WMI printer class has these many properties of each type; a slip in the table shows here.
static_assert(std::size(kPrinterFields) == 85);
// The seven counts add up to 85, so a field given the wrong kind fails to compile even though the
// total still fits. Adding or removing a field means changing both checks.
static_assert(CountFields(TFieldType::String) == 26 && CountFields(TFieldType::Boolean) == 17
    && CountFields(TFieldType::LongWord) == 15 && CountFields(TFieldType::Word) == 9
    && CountFields(TFieldType::DateTime) == 4 && CountFields(TFieldType::StringArray) == 8
    && CountFields(TFieldType::UInt16Array) == 6);

// One overload for each storage type that TFieldStorage names. A new kind of field needs its own
// overload here, or the lambda in ExtendedInfoPrinterToJSON may not compile.
void AddField(Json& object, std::string_view key, const TNullable<uint32_t>& value)
{
    AddNullableLongWord(object, key, value);
}
void AddField(Json& object, std::string_view key, const TNullable<uint16_t>& value)
{
    AddNullableWord(object, key, value);
}
void AddField(Json& object, std::string_view key, const TNullable<std::string>& value)
{
    AddNullableString(object, key, value);
}
void AddField(Json& object, std::string_view key, const TNullable<bool>& value)
{
    AddNullableBoolean(object, key, value);
}
void AddField(Json& object, std::string_view key, const TNullable<TDateTime>& value)
{
    AddNullableDateTime(object, key, value);
}
// Takes the eight fields of kind StringArray, such as PaperTypesAvailable.
void AddField(Json& object, std::string_view key, const TNullableStringArray& value)
{
    AddNullableStringArray(object, key, value);
}
void AddField(Json& object, std::string_view key, const TNullableUInt16Array& value)
{
    AddNullableUInt16Array(object, key, value);
}

} // namespace

// The keys are literals here and not derived from the field names, so a field added to the record
// stays out of the JSON until a line is added.
Json PrintJobStatusToJSON(const TPrintJobStatus& status)
{
    Json object = Json::object();
    AddNullableLongWord(object, "id", status.Id);
    AddNullableLongWord(object, "state", status.State);
    AddNullableString(object, "state-description", status.StateDescription);
    AddNullableLongWord(object, "completed-pages", status.CompletedPages);
    AddNullableDateTime(object, "date-completed", status.DateCompleted);
    AddNullableDateTime(object, "date-creation", status.DateCreation);
    AddNullableDateTime(object, "date-processing", status.DateProcessing);
    AddNullableString(object, "name", status.Name);
    AddNullableString(object, "printer", status.Printer);
    AddNullableLongWord(object, "total-pages", status.TotalPages);
    AddNullableString(object, "user", status.User);
    AddNullableString(object, "paper", status.Paper);
    AddNullableLongWord(object, "priority", status.Priority);
    AddNullableLongWord(object, "total-bytes", status.TotalBytes);
    AddNullableLongWord(object, "printed-bytes", status.PrintedBytes);
    return object;
}

Json ExtendedInfoPrinterToJSON(const TExtendedInfoPrinter& printer)
{
    Json object = Json::object();
    // The lambda is generic because the value's type changes from field to field. It passes
    // field.key and not field.name, so Default is written as "IsDefault".
    ForEachPrinterField(
        printer, [&object](const TPrinterField& field, const auto& value) { AddField(object, field.key, value); });
    return object;
}

} // namespace pb
