/*
 * Checks how an absent value behaves and how the AddNullable functions write values into a JSON
 * object. The writing checks put values through those functions into a fresh object and compare
 * the whole dumped text, so key, null and quoting are tested together. An absent scalar becomes
 * null, while an absent array element is left out.
 */
#include "core/Nullable.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pb;
using namespace std::chrono;

namespace {

// Value is deduced from both arguments, so the value must have exactly the type that add takes: a
// bare string literal would not compile.
template <typename Value> std::string Dump(void (*add)(Json&, std::string_view, const Value&), const Value& value)
{
    Json object = Json::object();
    add(object, "v", value);
    return DumpJson(object);
}

} // namespace

TEST(Nullable, AbsentValueRaisesAndStaysAbsent)
{
    TNullable<uint32_t> id;
    EXPECT_EQ(Dump(AddNullableLongWord, id), R"({"v":null})");
    id.SetValue(7);
    EXPECT_EQ(id.GetValue(), 7u);
    id.Clear();
    try {
        (void)id.GetValue();
        // Reached only if GetValue returns; FAIL then leaves the test at once.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Variable has no value");
    }
    EXPECT_FALSE(id.HasValue());
    EXPECT_EQ(Dump(AddNullableLongWord, id), R"({"v":null})");
}

TEST(Nullable, PresentValuesAreWrittenAsTheyAre)
{
    // An empty string is a present value, so it gives "" and not null.
    EXPECT_EQ(Dump(AddNullableString, TNullable<std::string>("")), R"({"v":""})");
    EXPECT_EQ(Dump(AddNullableString, TNullable<std::string>("a\"b")), R"({"v":"a\"b"})");
    EXPECT_EQ(Dump(AddNullableBoolean, TNullable<bool>(false)), R"({"v":false})");
    EXPECT_EQ(Dump(AddNullableBoolean, TNullable<bool>()), R"({"v":null})");
    // The largest uint32_t: a signed 32-bit step on the way would give -1.
    EXPECT_EQ(Dump(AddNullableLongWord, TNullable<uint32_t>(4294967295u)), R"({"v":4294967295})");
    EXPECT_EQ(Dump(AddNullableWord, TNullable<uint16_t>(65535)), R"({"v":65535})");
    // Written as it stands: no shift between local time and UTC whatever the zone.
    const TDateTime at = local_days { year(2023) / March / 15 } + hours(12) + milliseconds(7);
    EXPECT_EQ(Dump(AddNullableDateTime, TNullable<TDateTime>(at)), R"({"v":"2023-03-15T12:00:00.007Z"})");
    EXPECT_EQ(Dump(AddNullableDateTime, TNullable<TDateTime>()), R"({"v":null})");
}

TEST(Nullable, ArraysListOnlyPresentElements)
{
    // The gap closes: 7 has index 2 in the array but index 1 in the JSON.
    EXPECT_EQ(Dump(AddNullableUInt16Array, TNullableUInt16Array { TNullable<uint16_t>(3), {}, TNullable<uint16_t>(7) }),
        R"({"v":[3,7]})");
    EXPECT_EQ(Dump(AddNullableUInt16Array, TNullableUInt16Array {}), R"({"v":[]})");
    EXPECT_EQ(
        Dump(AddNullableStringArray, TNullableStringArray { TNullable<std::string>("A4"), {} }), R"({"v":["A4"]})");
    EXPECT_EQ(Dump(AddNullableStringArray, TNullableStringArray { {}, {} }), R"({"v":[]})");
}

TEST(Nullable, MembersFollowTheOrderOfTheCalls)
{
    // An object that sorted its keys would give a, m, z.
    Json object = Json::object();
    AddNullableString(object, "z", TNullable<std::string>("1"));
    AddNullableWord(object, "a", TNullable<uint16_t>());
    AddNullableStringArray(object, "m", {});
    EXPECT_EQ(DumpJson(object), R"({"z":"1","a":null,"m":[]})");
}
