#include "wmi/WmiQuery.h"

#include "FakeWmiProvider.h"
#include "core/AppUtils.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pb;
using pb::test::FakeWmiProvider;

namespace {

using V = TWmiValue;

class WmiQueryTest : public ::testing::Test {
protected:
    WmiQueryTest()
    {
        m_printers = std::make_shared<FakeWmiProvider>(
            "Test_Printer", std::vector<std::string> { "Name", "Default", "JobId", "Offset", "Papers", "Comment" });
        const char* names[]
            = { "Office", "50% \"off\"", "a_b", "axb", "[x]", "back\\slash", "It's", "B\xc3\xbcr\xc3\xb6" };
        uint64_t id = 1;
        for (const char* name : names) {
            m_printers->Add({ V::Text(name), V::Boolean(id == 1), V::Unsigned(id), V::Signed(-static_cast<int64_t>(id)),
                V::Array({ V::Text("A4") }), V::Null() });
            ++id;
        }
        m_providers.Register(m_printers);
    }

    // The Name of every row that the condition selects, joined by "|".
    std::string Names(const std::string& condition)
    {
        std::string names;
        for (const TWmiRow& row : QueryWmi(m_providers, "Test_Printer", { "Name" }, condition)) {
            if (!names.empty())
                names += '|';
            names += row.Value("Name");
        }
        return names;
    }

    TWmiProviders m_providers;
    std::shared_ptr<FakeWmiProvider> m_printers;
};

} // namespace

TEST_F(WmiQueryTest, ConditionsSelectTheMatchingObjects)
{
    struct Case {
        const char* condition;
        const char* names;
    };
    const Case cases[] = {
        { "", "Office|50% \"off\"|a_b|axb|[x]|back\\slash|It's|B\xc3\xbcr\xc3\xb6" },
        { "Name = \"Office\"", "Office" },
        { "name='OFFICE'", "Office" }, // names and texts ignore case
        { "Name = 'It\\'s'", "It's" },
        { "Name = \"It's\"", "It's" },
        { "Name = \"back\\\\slash\"", "back\\slash" },
        { "Name = \"50% \\\"off\\\"\"", "50% \"off\"" },
        { "Name = 'nobody'", "" }, // no match: zero rows
        { "Name = '50%'", "" }, // "=" knows no wildcards
        { "Name LIKE '%[%]%'", "50% \"off\"" },
        { "Name LIKE 'a_b'", "a_b|axb" },
        { "Name LIKE 'a[_]b'", "a_b" },
        { "Name LIKE '[[]%'", "[x]" },
        { "Name LIKE '%]'", "[x]" },
        { "Name LIKE 'B_r_'", "B\xc3\xbcr\xc3\xb6" }, // "_" takes one character, not one byte
        { "Name LIKE '[ab]%'", "a_b|axb|back\\slash|B\xc3\xbcr\xc3\xb6" },
        { "Name LIKE '%S%'", "back\\slash|It's" },
        { "Name LIKE '%%a%_%'", "a_b|axb|back\\slash" },
        { "Name LIKE '%s%h'", "back\\slash" }, // a run gives back what the rest needs
        { "Name LIKE ''", "" },
        { "Default = TRUE", "Office" },
        { "Default = 'false' AND JobId = 3", "a_b" },
        { "JobId = 2", "50% \"off\"" },
        { "JobId = '2'", "50% \"off\"" },
        { "JobId = 'two'", "" },
        { "JobId = -2", "" },
        { "Offset = -4", "axb" },
        { "JobId LIKE '_'", "Office|50% \"off\"|a_b|axb|[x]|back\\slash|It's|B\xc3\xbcr\xc3\xb6" },
        { "Comment = '<null>'", "" }, // null never matches
        { "Papers = '[A4]'", "" }, // nor does an array
        { "Name LIKE 'a%' AND JobId = 4 AND Default = false", "axb" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(Names(c.condition), c.names);
    }
}

TEST_F(WmiQueryTest, EscapedNamesSelectExactlyThemselves)
{
    // Callers quote a value with EscapeQuotes alone: it already escapes backslashes.
    for (const char* name : { "Office", "50% \"off\"", "a_b", "[x]", "back\\slash", "It's" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Names("Name = \"" + EscapeQuotes(name) + "\""), name);
        EXPECT_EQ(Names("Name = '" + EscapeQuotes(name) + "'"), name);
    }
}

TEST_F(WmiQueryTest, FaultsAreNamed)
{
    struct Case {
        const char* className;
        const char* property;
        const char* condition;
        const char* error;
    };
    const Case cases[] = {
        { "No_Class", "Name", "", "Invalid class" },
        { "Test_Printer", "Nmae", "", "Not found" },
        { "Test_Printer", "Name", "Nmae = 'x'", "Not found" },
        { "Test_Printer", "", "", "Invalid query" },
        { "Test_Printer", "Name", "Name = 'x", "Invalid query" }, // unterminated literal
        { "Test_Printer", "Name", "Name = 'x\\", "Invalid query" },
        { "Test_Printer", "Name", "Name LIKE '[x'", "Invalid query" }, // unterminated set
        { "Test_Printer", "Name", "Name LIKE 5", "Invalid query" },
        { "Test_Printer", "Name", "Name == 'x'", "Invalid query" },
        { "Test_Printer", "Name", "Name = x", "Invalid query" },
        { "Test_Printer", "Name", "Name = 'x' OR Name = 'y'", "Invalid query" },
        { "Test_Printer", "Name", "Name = 'x' AND", "Invalid query" },
        { "Test_Printer", "Name", "Name = 'x'; DROP", "Invalid query" },
        { "Test_Printer", "Name,", "", "Invalid query" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " / " + c.condition);
        try {
            QueryWmi(m_providers, c.className, { c.property }, c.condition);
            ADD_FAILURE() << "no error";
        } catch (const EWmiError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Faults are found before the class is read, so a query fails whole even with no objects.
    EXPECT_EQ(m_printers->Enumerations(), 0);
}

TEST_F(WmiQueryTest, ProviderFailureReachesTheCaller)
{
    m_printers->FailWith("cups is down");
    EXPECT_THROW(
        {
            try {
                QueryWmi(m_providers, "Test_Printer", { "Name" }, "");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "cups is down");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(WmiQueryTest, QueryTextsOfTheCallersParse)
{
    // The full printer list writes its own query text.
    const TWmiObjects all = ExecuteWql(m_providers, "Select * From test_printer WHERE Name=\"axb\"");
    EXPECT_EQ(all.propertyNames, m_printers->PropertyNames());
    ASSERT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(all.rows[0][2], V::Unsigned(4));
    // The job lookup escapes the wildcards of a name it looks for anywhere.
    EXPECT_EQ(Names("Name LIKE '%[%] \"o%'"), "50% \"off\"");
    EXPECT_EQ(Names("Name like \"%\\\\s%\"\n"), "back\\slash");
}

TEST(WmiRowText, ValuesAsTheRowsShowThem)
{
    TWmiProviders providers;
    auto fake = std::make_shared<FakeWmiProvider>("Test_Values",
        std::vector<std::string> {
            "On", "Off", "Missing", "Pair", "Gap", "Nested", "Holes", "Empty", "Equation", "Big", "Negative" });
    fake->Add({ V::Boolean(true), V::Boolean(false), V::Null(), V::Array({ V::Text("a"), V::Text("b") }),
        V::Array({ V::Text(""), V::Text("b") }), V::Array({ V::Text("x"), V::Array({ V::Text("y"), V::Text("z") }) }),
        V::Array({ V::Null(), V::Unsigned(3) }), V::Array({}), V::Text("a=b=c"), V::Unsigned(18446744073709551615u),
        V::Signed(-9223372036854775807 - 1) });
    providers.Register(fake);
    const auto rows = QueryWmi(providers, "Test_Values",
        { "on", "OFF", "Missing", "Pair", "Gap", "Nested", "Holes", "Empty", "Equation", "Big", "Negative" }, "");
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::string> expected
        = { "on=True", "OFF=False", "Missing=<null>", "Pair=[a,b]", "Gap=[,b]", "Nested=[x,[y,z]]", "Holes=[<null>,3]",
              "Empty=[]", "Equation=a=b=c", "Big=18446744073709551615", "Negative=-9223372036854775808" };
    EXPECT_EQ(rows[0].Lines(), expected);
    EXPECT_EQ(rows[0].Value("EQUATION"), "a=b=c");
    EXPECT_EQ(rows[0].Value("off"), "False");
    EXPECT_EQ(rows[0].Value("Absent"), "");
}

TEST(WmiProviders, ProcessWideRegistryServesQueryWmi)
{
    auto fake = std::make_shared<FakeWmiProvider>("Test_Global", std::vector<std::string> { "Name" });
    fake->Add({ V::Text("one") });
    WmiProviders().Register(fake);
    const auto rows = QueryWmi("TEST_GLOBAL", { "Name" }, "Name = 'ONE'");
    WmiProviders().Unregister("test_global");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Lines(), std::vector<std::string> { "Name=one" });
    EXPECT_THROW(QueryWmi("Test_Global", { "Name" }, ""), EWmiError);
}

// Malformed UTF-8 never decodes into a character: an overlong form of "[" or "%" stays two bytes
// that match only themselves, never a bracket or a wildcard.
TEST(WqlPatternTest, OverlongFormsAreNoWildcards)
{
    const std::string overlongBracket = "\xC1\x9B"; // "[" in two bytes
    const std::string overlongPercent = "\xC0\xA5"; // "%" in two bytes
    EXPECT_NO_THROW(TWqlPattern(overlongBracket + "ab"));
    EXPECT_TRUE(TWqlPattern(overlongBracket + "ab").Matches(overlongBracket + "ab"));
    EXPECT_FALSE(TWqlPattern(overlongBracket + "ab").Matches("[ab"));
    EXPECT_FALSE(TWqlPattern("a" + overlongPercent).Matches("abc"));
    EXPECT_TRUE(TWqlPattern("a" + overlongPercent).Matches("a" + overlongPercent));
}
