/*
 * Checks that options match by their exact name and case, and that a long option's value is what
 * follows the equals sign in the same argument.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace pb;

TEST(CommandLine, ShortAndLongFormsAreCaseSensitive)
{
    const TCommandLine cl({ "-c", "--verbose", "--Debug", "plain", "-qx" });
    EXPECT_TRUE(cl.HasOption('c', "reinstall-certificates"));
    EXPECT_TRUE(cl.HasOption("verbose"));
    EXPECT_FALSE(cl.HasOption('d', "debug")) << "--Debug is another option";
    EXPECT_FALSE(cl.HasOption('q', "quiet")) << "-qx is not -q";
    EXPECT_FALSE(cl.HasOption('C', "REINSTALL-CERTIFICATES"));
    EXPECT_TRUE(TCommandLine({ "--reinstall-certificates" }).HasOption('c', "reinstall-certificates"));
}

TEST(CommandLine, LongValuesFollowTheEqualsSign)
{
    struct Case {
        std::vector<std::string> args;
        std::string value;
    };
    // A value in the next argument does not count, a longer name with the same start does not
    // match, and of two equal options the first wins.
    for (const Case& c : std::vector<Case> { { { "--Port=26000" }, "26000" }, { { "--Port=DELETE" }, "DELETE" },
             { { "--Port", "26000" }, "" }, { { "--Port=" }, "" }, { { "--port=1" }, "" }, { { "--Portx=1" }, "" },
             { { "--ProxyHost=a=b" }, "" }, { { "--Port=1", "--Port=2" }, "1" } }) {
        EXPECT_EQ(TCommandLine(c.args).GetOptionValue("Port"), c.value) << c.args[0];
    }
    // Only the first equals sign splits name from value, so the second stays in the value.
    EXPECT_EQ(TCommandLine({ "--ProxyHost=a=b" }).GetOptionValue("ProxyHost"), "a=b");
    EXPECT_TRUE(TCommandLine({ "--Port=1" }).HasOption("Port"));
    EXPECT_FALSE(TCommandLine({ "--Portx=1" }).HasOption("Port"));
}
