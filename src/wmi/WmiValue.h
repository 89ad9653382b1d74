#pragma once

// The typed values of our WMI emulation: what one property of one object holds, and its row text.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pb {

/// One WMI property value: null, a Boolean, a signed or unsigned integer, a text, or an array of
/// values (which may hold nulls and further arrays). A plain value; copies are independent.
struct TWmiValue {
    using TArray = std::vector<TWmiValue>;
    std::variant<std::monostate, bool, int64_t, uint64_t, std::string, TArray> data;

    static TWmiValue Null() { return {}; }
    static TWmiValue Boolean(bool value) { return { value }; }
    static TWmiValue Signed(int64_t value) { return { value }; }
    static TWmiValue Unsigned(uint64_t value) { return { value }; }
    static TWmiValue Text(std::string value) { return { std::move(value) }; }
    static TWmiValue Array(TArray elements) { return { std::move(elements) }; }

    bool IsNull() const { return std::holds_alternative<std::monostate>(data); }
    friend bool operator==(const TWmiValue&, const TWmiValue&) = default;
};

/// The row text of a value: "<null>" for null, "True" / "False", integers in decimal, texts
/// unchanged, arrays as VarArrayToText.
std::string WmiValueToText(const TWmiValue& value);

/// "[" + the element texts joined by "," + "]" in element order; a null element is "<null>", a
/// nested array its own bracketed text, no elements "[]".
std::string VarArrayToText(const TWmiValue::TArray& elements);

} // namespace pb
