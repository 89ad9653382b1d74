/*
 * Turns optional values into members of a JSON object. The scalar functions share one template
 * that picks between the converted value and null, and differ in type and in the converter they
 * pass; the array functions share another that copies the present elements. Members appear in the
 * order of the calls.
 */
#include "core/Nullable.h"

namespace pb {

namespace {

template <typename T, typename ToJson>
void AddScalar(Json& object, std::string_view name, const TNullable<T>& value, ToJson toJson)
{
    // Both branches have to be of type Json, so toJson must return a Json, not a plain value.
    object[std::string(name)] = value.HasValue() ? toJson(value.GetValue()) : Json(nullptr);
}

template <typename T> void AddArray(Json& object, std::string_view name, const std::vector<TNullable<T>>& elements)
{
    // Starts as an empty array, not as null, so a list without present elements is written as [].
    // Elements absent, 3, absent, 7 give [3,7]: the original positions are lost.
    Json array = Json::array();
    for (const TNullable<T>& element : elements)
        if (element.HasValue())
            array.push_back(element.GetValue());
    object[std::string(name)] = std::move(array);
}

// Texts, Booleans and numbers go in as they are; numbers stay unsigned.
constexpr auto kAsIs = [](const auto& value) { return Json(value); };

} // namespace

void AddNullableString(Json& object, std::string_view name, const TNullable<std::string>& value)
{
    AddScalar(object, name, value, kAsIs);
}

void AddNullableBoolean(Json& object, std::string_view name, const TNullable<bool>& value)
{
    AddScalar(object, name, value, kAsIs);
}

void AddNullableDateTime(Json& object, std::string_view name, const TNullable<TDateTime>& value)
{
    AddScalar(object, name, value, [](TDateTime at) { return Json(DateTimeToISO8601(at, true)); });
}

void AddNullableLongWord(Json& object, std::string_view name, const TNullable<uint32_t>& value)
{
    AddScalar(object, name, value, kAsIs);
}

void AddNullableWord(Json& object, std::string_view name, const TNullable<uint16_t>& value)
{
    AddScalar(object, name, value, kAsIs);
}

void AddNullableStringArray(Json& object, std::string_view name, const TNullableStringArray& value)
{
    AddArray(object, name, value);
}

void AddNullableUInt16Array(Json& object, std::string_view name, const TNullableUInt16Array& value)
{
    AddArray(object, name, value);
}

} // namespace pb
