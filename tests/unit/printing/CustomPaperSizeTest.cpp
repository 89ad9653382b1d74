/*
 * Checks how a custom paper name is parsed into width, height and unit, and how a parsed size
 * converts between units. Two parameterized suites send names through both IsCustom and the
 * constructor, so the two must agree: a name refused by the first has to make the second throw.
 * The conversion tests start from a parsed size and change it in place.
 */
#include "printing/printer/CustomPaperSize.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pb;

namespace {

struct ParseCase {
    const char* text;
    double width, height;
    int32_t units;
};

class CustomPaperParseTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(CustomPaperParseTest, ReadsWidthHeightAndUnit)
{
    const ParseCase& c = GetParam();
    ASSERT_TRUE(TCustomPaperSize::IsCustom(c.text));
    TCustomPaperSize size(c.text);
    EXPECT_DOUBLE_EQ(size.Width, c.width);
    EXPECT_DOUBLE_EQ(size.Height, c.height);
    EXPECT_EQ(size.Units, c.units);
}

// A name without a suffix is in inches, so 4x6 and 4x6in give the same size. The first dot ends
// the prefix and later ones are decimal points: Custom.8.5x11 is 8.5 by 11. A zero width still
// parses.
INSTANTIATE_TEST_SUITE_P(Names, CustomPaperParseTest,
    ::testing::Values(ParseCase { "Custom.8.5x11", 8.5, 11, TCustomPaperSize::Inches },
        ParseCase { "Custom.210x297mm", 210, 297, TCustomPaperSize::Millimeters },
        ParseCase { "Custom.21x29.7cm", 21, 29.7, TCustomPaperSize::Centimeters },
        ParseCase { "Custom.4x6in", 4, 6, TCustomPaperSize::Inches },
        ParseCase { "Custom.4x6", 4, 6, TCustomPaperSize::Inches },
        ParseCase { "Custom.0x297mm", 0, 297, TCustomPaperSize::Millimeters },
        ParseCase { "Custom.8.333333x11", 8.333333, 11, TCustomPaperSize::Inches }));

class NotCustomTest : public ::testing::TestWithParam<const char*> { };

TEST_P(NotCustomTest, IsNotCustomAndDoesNotParse)
{
    EXPECT_FALSE(TCustomPaperSize::IsCustom(GetParam()));
    try {
        TCustomPaperSize size(GetParam());
        // FAIL returns from the test body, so the text check in the handler runs only when the
        // constructor threw.
        FAIL() << "parsed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid custom paper format");
    }
}

// Matching is exact: letter case counts in the prefix, the x and the unit, digits must stand on
// both sides of a decimal point, and spaces, signs, exponents and decimal commas are refused.
INSTANTIATE_TEST_SUITE_P(Names, NotCustomTest,
    ::testing::Values("custom.4x6", "Custom.4X6", "Custom.4x6MM", "Custom.4 x6", "Custom.4x6 mm", "Custom.-4x6",
        "Custom.4,5x6", "Custom..5x6", "Custom.4.x6", "Custom.4x6 ", " Custom.4x6", "Custom.4x6mmx", "Custom.4e1x6",
        "A4", ""));

TEST(CustomPaperSizeTest, ConvertsToInches)
{
    for (const char* text : { "Custom.210x297mm", "Custom.21x29.7cm" }) {
        TCustomPaperSize size(text);
        size.ConvertTo(TCustomPaperSize::Inches);
        // 210 / 25.4 is 8.2677165 and 297 / 25.4 is 11.6929134, so the tolerance covers only the
        // rounding of the literals.
        EXPECT_NEAR(size.Width, 8.26772, 0.000005) << text;
        EXPECT_NEAR(size.Height, 11.69291, 0.000005) << text;
        EXPECT_EQ(size.Units, TCustomPaperSize::Inches);
        const double width = size.Width;
        size.ConvertTo(TCustomPaperSize::Inches); // a second time changes nothing
        EXPECT_EQ(size.Width, width);
    }
}

TEST(CustomPaperSizeTest, ConvertsEveryWayAndBack)
{
    struct Step {
        int32_t to;
        double width;
    };
    TCustomPaperSize size("Custom.254x100mm");
    // Starting from unit 0, the six steps go through each ordered pair of the three units once:
    // 254 mm is 25.4 cm is 10 inches.
    for (const Step& s : { Step { 1, 25.4 }, Step { 2, 10.0 }, Step { 0, 254.0 }, Step { 2, 10.0 }, Step { 1, 25.4 },
             Step { 0, 254.0 } }) {
        size.ConvertTo(s.to);
        EXPECT_NEAR(size.Width, s.width, 1e-9) << "to " << s.to;
        EXPECT_EQ(size.Units, s.to);
    }
    size.ConvertTo(3); // no such unit: nothing changes
    size.ConvertTo(-1);
    EXPECT_NEAR(size.Width, 254.0, 1e-9);
    EXPECT_EQ(size.Units, 0);
}

} // namespace
