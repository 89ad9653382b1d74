#include "printing/printer/Placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace pb {
namespace {

TEST(PlacementTest, NearestTakesHalvesToTheEvenNeighbour)
{
    const struct {
        double value;
        int32_t expected;
    } cases[] = {
        { 0.5, 0 },
        { 1.5, 2 },
        { 2.5, 2 },
        { 3.5, 4 },
        { -0.5, 0 },
        { -1.5, -2 },
        { -2.5, -2 },
        { 2.4999, 2 },
        { 2.5001, 3 },
        { 301.5, 302 },
        { 4800.5, 4800 },
        { 6211.76, 6212 },
        { 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Nearest(c.value), c.expected) << c.value;
}

TEST(PlacementTest, BoxPlacementTable)
{
    // A Letter page at 600 dpi is 5100 x 6600 pixels; the A4 printable area here is 4800 x 6814.
    const struct {
        const char* name;
        TBoxPlacementInput in;
        TBoxPlacement expected;
    } cases[] = {
        { "fit Letter on A4", { 5100, 6600, 4800, 6814, 4800, false, true, false }, { 0, 301, 4800, 6212 } },
        { "fit centres also without auto-centre", { 2400, 2400, 4800, 6814, 4800, false, true, false },
            { 0, 1007, 4800, 4800 } },
        // y is 1552.5 before rounding: the half goes to the even neighbour.
        { "fit of a turned Letter box", { 6600, 5100, 4800, 6814, 4800, false, true, false }, { 0, 1552, 4800, 3709 } },
        { "fit on custom 4 x 6 in", { 5100, 6600, 2400, 3600, 4800, true, true, false }, { 1200, 247, 2400, 3106 } },
        { "equal ratios take the width's", { 100, 100, 300, 300, 300, false, true, false }, { 0, 0, 300, 300 } },
        { "actual size at the origin", { 5100, 6600, 4800, 6814, 4800, false, false, false }, { 0, 0, 5100, 6600 } },
        { "actual size rounds the box", { 2400.5, 3599.5, 4800, 6814, 4800, false, false, false },
            { 0, 0, 2400, 3600 } },
        { "actual size centred", { 2400, 3600, 4800, 6814, 4800, false, false, true }, { 1200, 1607, 2400, 3600 } },
        { "actual size on custom paper", { 1200, 1800, 2400, 3600, 4800, true, false, false },
            { 1200, 0, 1200, 1800 } },
        { "actual size centred on custom paper", { 1200, 1800, 2400, 3600, 4800, true, false, true },
            { 1800, 900, 1200, 1800 } },
        { "larger than the area stays at the origin", { 6000, 8000, 4800, 6814, 4800, false, false, false },
            { 0, 0, 6000, 8000 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceBox(c.in), c.expected) << c.name;
}

TEST(PlacementTest, ValuesNoPixelCountHoldsAreRefusedBeforeRounding)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto errorOf = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::range_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string nearest = "Invalid values: a size or position is out of range";
    const std::string range = "Invalid values: the margin is out of range";
    const std::string none = "Invalid values: the page has no size";
    const struct {
        const char* name;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        { "Nearest of the largest 32-bit value", [] { EXPECT_EQ(Nearest(2147483647.4), 2147483647); }, "" },
        { "Nearest beyond 32 bits", [] { Nearest(2147483648.0); }, nearest },
        { "Nearest far below", [] { Nearest(-3e9); }, nearest },
        { "Nearest of NaN", [=] { Nearest(nan); }, nearest },
        { "Nearest of infinity", [=] { Nearest(inf); }, nearest },
        { "2^24 pixels", [] { EXPECT_EQ(CheckedPixels(-kMaxPixels, "the margin"), -16777216); }, "" },
        { "beyond 2^24 pixels", [] { CheckedPixels(kMaxPixels + 1, "the margin"); }, range },
        { "NaN pixels", [=] { CheckedPixels(nan, "the margin"); }, range },
        { "a box of one pixel", [] { CheckBoxSize(1, 0.6, "the page"); }, "" },
        { "a side that rounds to no pixel", [] { CheckBoxSize(100, 0.5, "the page"); }, none },
        { "a side of NaN", [=] { CheckBoxSize(nan, 100, "the page"); }, none },
        { "a side too large", [=] { CheckBoxSize(100, inf, "the page"); }, "Invalid values: the page is out of range" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.name;
}

} // namespace
} // namespace pb
