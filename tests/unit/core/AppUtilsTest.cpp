#include "core/AppUtils.h"

#include "core/Branding.h"
#include "platform/fake/FakeElevation.h"
#include "platform/fake/FakeRegistry.h"

#include "BrandingConfig.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

using namespace pb;
using namespace std::chrono;
using pb::test::ScopedEnv;

namespace {

/// Swaps the brand for one test.
class ScopedBranding {
public:
    explicit ScopedBranding(TBranding branding)
        : m_saved(Branding())
    {
        MutableBranding() = std::move(branding);
    }
    ~ScopedBranding() { MutableBranding() = m_saved; }

private:
    TBranding m_saved;
};

TBranding TestBrand(std::string productName = "Product")
{
    return { std::move(productName), "MyApp", "Company Ltd", "Dorvik", "DE", "https://x.invalid/", 25503 };
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace

// ---- text ----------------------------------------------------------------------------------

TEST(AppUtilsText, TrimmingRemovesOnlySpacesAtTheEnds)
{
    struct Case {
        const char* text;
        const char* both;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        { "  a b  ", "a b", "a b  ", "  a b" },
        { "\ta\t", "\ta\t", "\ta\t", "\ta\t" },
        { " \ta\n ", "\ta\n", "\ta\n ", " \ta\n" },
        { "   ", "", "", "" },
        { "", "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrimSpaces(c.text), c.both);
        EXPECT_EQ(TrimLeftSpaces(c.text), c.left);
        EXPECT_EQ(TrimRightSpaces(c.text), c.right);
    }
}

TEST(AppUtilsText, TextBeforeAndAfterTheFirstSeparator)
{
    struct Case {
        const char* text;
        const char* separator;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        { "a=b=c", "=", "a", "b=c" },
        { "abc", "=", "abc", "abc" },
        { "key::value", "::", "key", "value" },
        { "=x", "=", "", "x" },
        { "x=", "=", "x", "" },
        { "abc", "", "abc", "abc" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.separator);
        EXPECT_EQ(TextBefore(c.text, c.separator), c.before);
        EXPECT_EQ(TextAfter(c.text, c.separator), c.after);
    }
}

TEST(AppUtilsText, SplitFirstMovesTheHeadOut)
{
    struct Case {
        const char* rest;
        const char* head;
        const char* restAfter;
        const char* trimmedHead;
        const char* trimmedRest;
    };
    const Case cases[] = {
        { " a , b , c ", " a ", " b , c ", "a", "b , c" },
        { " single ", " single ", "", "single", "" },
        { ",", "", "", "", "" },
        { "", "", "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        std::string head = "stale";
        std::string rest = c.rest;
        SplitFirst(head, rest, ",");
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(rest, c.restAfter);
        head = "stale";
        rest = c.rest;
        SplitFirstTrimmed(head, rest, ",");
        EXPECT_EQ(head, c.trimmedHead);
        EXPECT_EQ(rest, c.trimmedRest);
    }
}

TEST(AppUtilsText, EscapeQuotesCannotEndAQuotedLiteral)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        { "O'Neil \"HP\"", "O\\'Neil \\\"HP\\\"" },
        { R"(C:\Printers\A)", R"(C:\\Printers\\A)" },
        // A trailing backslash would otherwise turn the closing quote into a literal one.
        { R"(x\)", R"(x\\)" },
        { R"(\')", R"(\\\')" },
        { "plain", "plain" },
        { "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeQuotes(c.text), c.escaped);
    }
}

TEST(AppUtilsText, SameTextLowerFoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(SameTextLower("Hello World", "hELLO wORLD"));
    EXPECT_FALSE(SameTextLower("Hello", "Hello "));
    EXPECT_FALSE(SameTextLower("\xC3\x84", "\xC3\xA4")); // Ä and ä stay different
    EXPECT_STREQ(BoolToJSONText(true), "true");
    EXPECT_STREQ(BoolToJSONText(false), "false");
}

TEST(AppUtilsText, IPv4Addresses)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        { "192.168.0.1", true },
        { " 192 . 168 . 0 . 1 ", true },
        { "010.0.0.255", true },
        { "0.0.0.0", true },
        { "192.168.0", false },
        { "192.168.0.1.5", false },
        { "1.2.3.256", false },
        { "1.2.3.-4", false },
        { "a.b.c.d", false },
        { "", false },
        { "1..2.3", false },
        { "1.2.3.4.", false },
        { "+1.2.3.4", false },
        { "\t1.2.3.4", false },
        { "99999999999.1.1.1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIPv4Address(c.text), c.valid);
    }
    EXPECT_EQ(ParseIPv4Address(" 010 . 001.2.255"), (std::array<uint8_t, 4> { 10, 1, 2, 255 }));
}

TEST(AppUtilsText, Utf8Validity)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        { "", true },
        { "plain ASCII\r\n", true },
        { std::string("nul \0 inside", 13), true },
        { "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true },
        { "\x80", false }, // a continuation without a lead
        { "\xC0\xAF", false }, // overlong "/"
        { "\xE0\x9F\xBF", false }, // overlong three-byte form
        { "\xF0\x8F\xBF\xBF", false }, // overlong four-byte form
        { "\xED\xA0\x80", false }, // a UTF-16 surrogate
        { "\xF4\x90\x80\x80", false }, // above U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\xFF", false },
        { "ab\xE2\x82", false }, // cut off at the end
        { "\xC3(", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    }
}

TEST(AppUtilsText, UrlPath)
{
    struct Case {
        const char* text;
        const char* path;
    };
    const Case cases[] = {
        { "/getClientAppInfo?x=1#f", "/getClientAppInfo?x=1#f" },
        { "/", "/" },
        { "https://host.example:8443/a/b?x=1", "/a/b" },
        { "http://host/a/b#frag", "/a/b" },
        { "wss://host", "/" },
        { "https://host?x=1", "/" },
        { "https://user@[::1]:443/p", "/p" },
        { "host.example/a/b?x=1", "/a/b" },
        { "index.html?x=1", "index.html" },
        { "name", "name" },
        { "", "/" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetURLPath(c.text), c.path);
    }
}

// ---- date-times --------------------------------------------------------------------------------

class AppUtilsDateTime : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_tz.reset();
        tzset();
    }
    static TDateTime At(int y, unsigned m, unsigned d, int h, int n, int s, int ms)
    {
        return local_days { year(y) / m / d } + hours(h) + minutes(n) + seconds(s) + milliseconds(ms);
    }
    void SetZone(const char* tz)
    {
        m_tz.reset();
        m_tz.emplace("TZ", tz);
        tzset();
    }

private:
    std::optional<ScopedEnv> m_tz;
};

TEST_F(AppUtilsDateTime, UtcFormIsTheValueAsItStands)
{
    SetZone("EET-2");
    EXPECT_EQ(DateTimeToISO8601(At(2024, 3, 5, 7, 8, 9, 10), true), "2024-03-05T07:08:09.010Z");
    EXPECT_EQ(DateTimeToISO8601(At(1999, 12, 31, 23, 59, 59, 999), true), "1999-12-31T23:59:59.999Z");
    EXPECT_EQ(DateTimeToISO8601(At(2024, 2, 29, 0, 0, 0, 0), true), "2024-02-29T00:00:00.000Z");
}

TEST_F(AppUtilsDateTime, LocalFormCarriesTheZoneOffset)
{
    struct Case {
        const char* tz;
        unsigned month;
        const char* text;
    };
    const Case cases[] = {
        { "EET-2", 3, "2024-03-05T07:08:09.010+02:00" },
        { "<-0530>5:30", 3, "2024-03-05T07:08:09.010-05:30" },
        { "<+0545>-5:45", 3, "2024-03-05T07:08:09.010+05:45" },
        { "UTC0", 3, "2024-03-05T07:08:09.010Z" },
        // The offset is the one in force at that date, not today's.
        { "CET-1CEST,M3.5.0,M10.5.0/3", 1, "2024-01-05T07:08:09.010+01:00" },
        { "CET-1CEST,M3.5.0,M10.5.0/3", 7, "2024-07-05T07:08:09.010+02:00" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        SetZone(c.tz);
        EXPECT_EQ(DateTimeToISO8601(At(2024, c.month, 5, 7, 8, 9, 10), false), c.text);
    }
}

TEST_F(AppUtilsDateTime, LocalNowIsTheLocalWallClock)
{
    SetZone("<+0545>-5:45");
    // The same clock as LocalNow's (time() reads a coarser one that may lag by a tick).
    const time_t before = system_clock::to_time_t(system_clock::now());
    const TDateTime now = LocalNow();
    const time_t after = system_clock::to_time_t(system_clock::now());
    // Read back as UTC, the wall clock lies 5:45 ahead of the real time.
    const auto asUtc = sys_seconds { floor<seconds>(now).time_since_epoch() } - hours(5) - minutes(45);
    EXPECT_GE(system_clock::to_time_t(asUtc), before);
    EXPECT_LE(system_clock::to_time_t(asUtc), after);
}

// ---- bytes ---------------------------------------------------------------------------------

TEST(AppUtilsBytes, Base64OfShortInputs)
{
    EXPECT_EQ(BytesToBase64(""), "");
    EXPECT_EQ(BytesToBase64("f"), "Zg==");
    EXPECT_EQ(BytesToBase64("fo"), "Zm8=");
    EXPECT_EQ(BytesToBase64("foo"), "Zm9v");
    EXPECT_EQ(BytesToBase64(Bytes({ 0xfb, 0xff, 0xbf })), "+/+/");
    EXPECT_EQ(BytesToBase64(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(AppUtilsBytes, LongWordNeedsExactlyFourBytes)
{
    EXPECT_EQ(BytesToLongWord(Bytes({ 1, 2, 3, 4 })), 0x04030201u);
    EXPECT_EQ(BytesToLongWord(Bytes({ 0xff, 0xff, 0xff, 0xff })), 0xffffffffu);
    EXPECT_EQ(BytesToLongWord(Bytes({ 1, 2, 3 })), 0u);
    EXPECT_EQ(BytesToLongWord(Bytes({ 1, 2, 3, 4, 5 })), 0u);
    EXPECT_EQ(BytesToLongWord(""), 0u);
}

TEST(AppUtilsBytes, Int64IsEightBytesLeastSignificantFirst)
{
    EXPECT_EQ(Int64ToBytes(0x0102030405060708), Bytes({ 8, 7, 6, 5, 4, 3, 2, 1 }));
    EXPECT_EQ(Int64ToBytes(-2), Bytes({ 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }));
    EXPECT_EQ(Int64ToBytes(0), std::string(8, '\0'));
}

TEST(AppUtilsBytes, StreamToBytesReadsFromTheStartAndEndsAtTheEnd)
{
    TMemoryStream stream(Bytes({ 0, 1, 2, 3, 0 }));
    stream.SetPosition(3);
    EXPECT_EQ(StreamToBytes(stream), Bytes({ 0, 1, 2, 3, 0 }));
    EXPECT_EQ(stream.Position(), 5);
    TMemoryStream empty;
    EXPECT_EQ(StreamToBytes(empty), "");
}

TEST(AppUtilsBytes, UniqueFileNames)
{
    const std::string name = GetUniqueFileName("");
    ASSERT_EQ(name.size(), 35u);
    EXPECT_EQ(name.substr(0, 3), "tmp");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), std::string::npos);
    EXPECT_EQ(name[3 + 12], '4'); // a random (version 4) UUID

    const std::string raw = GetUniqueFileName("raw");
    EXPECT_EQ(raw.substr(0, 3), "raw");
    EXPECT_EQ(raw.size(), 35u);

    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(GetUniqueFileName("pfg")).second);
}

// ---- program and environment ------------------------------------------------------------------

TEST(AppUtilsProgram, VersionsComeFromTheBuild)
{
    const std::string full = std::to_string(PB_VERSION_MAJOR) + "." + std::to_string(PB_VERSION_MINOR) + "."
        + std::to_string(PB_VERSION_PATCH) + "." + std::to_string(PB_VERSION_TWEAK);
    EXPECT_EQ(GetVersionString(), full);
    EXPECT_EQ(GetShortVersionString(), std::to_string(PB_VERSION_MAJOR) + "." + std::to_string(PB_VERSION_MINOR));
}

TEST(AppUtilsProgram, ClientAppInfoKeysInOrder)
{
    const Json info = GetClientAppInfoJSON();
    EXPECT_EQ(DumpJson(info),
        "{\"version\":\"" + GetVersionString() + "\",\"os\":\"Linux\",\"arch\":\"" + info["arch"].get<std::string>()
            + "\"}");
#if defined(__x86_64__)
    EXPECT_EQ(info["arch"], "x86_64");
#endif
}

TEST(AppUtilsProgram, EditionTestsAreCaseSensitivePrefixes)
{
    struct Case {
        const char* productName;
        bool varnel;
        bool pelarion;
    };
    const Case cases[] = {
        { "Varnel Print Bridge", true, false },
        { "Varnel", true, false },
        { "VARNEL Print Bridge", false, false },
        { "varnel", false, false },
        { "Pelarion Connect", false, true },
        { "pelarion Connect", false, false },
        { "My Varnel", false, false },
        { "", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productName);
        ScopedBranding brand(TestBrand(c.productName));
        EXPECT_EQ(IsVarnelProduct(), c.varnel);
        EXPECT_EQ(IsPelarionProduct(), c.pelarion);
    }
}

TEST(AppUtilsProgram, DataFolderFollowsXdgDataHome)
{
    ScopedBranding brand(TestBrand());
    const std::string base = testing::TempDir() + "pb-data-" + GetUniqueFileName("");
    {
        ScopedEnv xdg("XDG_DATA_HOME", base.c_str());
        EXPECT_EQ(GetLocalAppDataFolder(), base);
        EXPECT_EQ(GetDataSubFolder(), "/.dorvik/myapp/");
        EXPECT_EQ(GetDataFolder(), base + "/.dorvik/myapp/");
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", base.c_str());
    EXPECT_EQ(GetDataFolder(), base + "/.local/share/.dorvik/myapp/");
}

TEST(AppUtilsProgram, CurrentUserIsTheEffectiveUser)
{
    ScopedEnv user("USER", "someone-else");
    ScopedEnv username("USERNAME", "someone-else");
    const std::string name = GetCurrentUserName();
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "someone-else");
}

TEST(AppUtilsProgram, LocalAddressesAreDistinctNonLoopbackIPv4)
{
    const std::vector<std::string> addresses = GetLocalIPv4Addresses();
    std::set<std::string> distinct(addresses.begin(), addresses.end());
    EXPECT_EQ(distinct.size(), addresses.size());
    for (const std::string& address : addresses) {
        EXPECT_TRUE(IsIPv4Address(address)) << address;
        EXPECT_NE(address, "127.0.0.1");
    }
}

// ---- installation folder -------------------------------------------------------------------------

class AppUtilsInstallation : public ::testing::Test {
protected:
    void SetUp() override { m_previous = SetRegistry(&registry); }
    void TearDown() override { SetRegistry(m_previous); }

    ScopedBranding brand { TestBrand() };
    FakeRegistry registry;

private:
    Registry* m_previous = nullptr;
};

TEST_F(AppUtilsInstallation, RecordedFolderGetsOneSlash)
{
    const std::string key = "Software/Dorvik/MyApp/v" + std::to_string(PB_VERSION_MAJOR);
    EXPECT_EQ(GetInstallationRegistryKey(), key);
    registry.WriteString(key, "InstallationDir", "/opt/my app");
    EXPECT_EQ(GetInstallationFolder(), "/opt/my app/");
    registry.WriteString(key, "InstallationDir", "/opt/my app/");
    EXPECT_EQ(GetInstallationFolder(), "/opt/my app//");
    ASSERT_FALSE(registry.Reads().empty());
    EXPECT_EQ(registry.Reads().back(), std::make_pair(key, std::string("InstallationDir")));
}

TEST_F(AppUtilsInstallation, WithoutAValueTheExecutablesFolder)
{
    const std::string exeFolder = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(GetInstallationFolder(), exeFolder);
    // Another key, an empty value or no registry at all change nothing.
    registry.WriteString("Software/Dorvik/MyApp/v999", "InstallationDir", "/elsewhere");
    EXPECT_EQ(GetInstallationFolder(), exeFolder);
    registry.WriteString(GetInstallationRegistryKey(), "InstallationDir", "");
    EXPECT_EQ(GetInstallationFolder(), exeFolder);
    SetRegistry(nullptr);
    EXPECT_EQ(GetInstallationFolder(), exeFolder);
}

// ---- elevation ---------------------------------------------------------------------------------

TEST(AppUtilsElevation, GoesThroughTheInstalledLayer)
{
    FakeElevation fake;
    Elevation* previous = SetElevation(&fake);
    fake.SetElevated(true);
    EXPECT_TRUE(IsElevatedAdmin());
    fake.SetElevated(false);
    EXPECT_FALSE(IsElevatedAdmin());

    fake.SetRunResult(false);
    EXPECT_FALSE(RunElevated("/opt/app/program", { "-c" }));
    fake.SetRunResult(true);
    EXPECT_TRUE(RunElevated("/opt/app/program", {}));
    const auto runs = fake.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, "/opt/app/program");
    EXPECT_EQ(runs[0].arguments, std::vector<std::string> { "-c" });
    EXPECT_TRUE(runs[1].arguments.empty());
    SetElevation(previous);
}

TEST(AppUtilsElevation, WithoutALayerNothingRuns)
{
    Elevation* previous = SetElevation(nullptr);
    EXPECT_EQ(IsElevatedAdmin(), geteuid() == 0);
    EXPECT_FALSE(RunElevated("/bin/true", {}));
    SetElevation(previous);
}
