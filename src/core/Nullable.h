#pragma once

// Optional values for the printer and job records: a value with a flag saying whether the source
// delivered it, the two arrays of optional elements, and the functions that append them to a JSON
// object. The JSON form of every job status and printer description follows from the Add*
// functions alone: an absent value is null, an array lists only its present elements.

#include "core/AppUtils.h"
#include "core/Json.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pb {

/// A value of type T that may be absent. Belongs to the record or array that holds it; not
/// thread-safe on its own (the holder's owner serialises access).
template <typename T> class TNullable {
public:
    TNullable() = default; ///< no value
    explicit TNullable(T value)
        : m_hasValue(true)
        , m_value(std::move(value))
    {
    }

    bool HasValue() const { return m_hasValue; }
    /// The value; throws std::runtime_error("Variable has no value") when absent (nothing changes).
    const T& GetValue() const
    {
        if (!m_hasValue)
            throw std::runtime_error("Variable has no value");
        return m_value;
    }
    void SetValue(T value)
    {
        m_value = std::move(value);
        m_hasValue = true;
    }
    void Clear() { m_hasValue = false; }

    friend bool operator==(const TNullable& a, const TNullable& b)
    {
        return a.m_hasValue == b.m_hasValue && (!a.m_hasValue || a.m_value == b.m_value);
    }

private:
    bool m_hasValue = false;
    T m_value {};
};

/// Arrays carry no flag of their own: empty means no elements; each element has its own flag.
using TNullableStringArray = std::vector<TNullable<std::string>>;
using TNullableUInt16Array = std::vector<TNullable<uint16_t>>;

// Each function appends exactly one member, name -> value or null (arrays: the present elements,
// never null). The object must be a JSON object (or null, which becomes one); adding a name that
// is already there is the caller's error. Texts are written as they are (invalid UTF-8 is
// replaced when the object is dumped by DumpJson).
void AddNullableString(Json& object, std::string_view name, const TNullable<std::string>& value);
void AddNullableBoolean(Json& object, std::string_view name, const TNullable<bool>& value);
/// A present value as DateTimeToISO8601(value, true): "yyyy-mm-ddThh:nn:ss.zzzZ", no zone shift.
void AddNullableDateTime(Json& object, std::string_view name, const TNullable<TDateTime>& value);
void AddNullableLongWord(Json& object, std::string_view name, const TNullable<uint32_t>& value);
void AddNullableWord(Json& object, std::string_view name, const TNullable<uint16_t>& value);
void AddNullableStringArray(Json& object, std::string_view name, const TNullableStringArray& value);
void AddNullableUInt16Array(Json& object, std::string_view name, const TNullableUInt16Array& value);

} // namespace pb
