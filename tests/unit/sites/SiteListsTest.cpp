/*
 * Checks how a site address is split into host and port, how it is looked up in an allow list and
 * a block list, and how those list files are read, created and extended. Most tests write list
 * files into a temporary folder, ask for a decision and compare it with allowed, blocked or
 * undecided. The files are the only state: an edit counts at the next check, without any reload. A
 * check itself may create missing lists or copy them from files with older names.
 */
#include "sites/SiteLists.h"

#include "TempFolder.h"

#include "TestFiles.h"
#include <fstream>

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace pb;
using pb::test::ReadText;
using pb::test::WriteText;

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

class SiteListsTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_tmp.Path() + "/" + name; }
    // Replaces both lists, so nothing from an earlier row of a table remains.
    void Lists(const std::string& allow, const std::string& block)
    {
        WriteText(PathOf("allow_list"), allow);
        WriteText(PathOf("block_list"), block);
    }
    int Check(const std::string& site) const { return CheckSitePermission(site, m_tmp.Path()); }

    test::TempFolder m_tmp;
};

// Ends every entry with CR LF, the form in which the lists are saved. No entries give an empty
// file.
std::string Lines(const std::vector<std::string>& entries)
{
    std::string out;
    for (const std::string& e : entries)
        out += e + "\r\n";
    return out;
}

} // namespace

TEST(SplitSite, SplitsOriginsDevicesAndSingleNames)
{
    struct Case {
        const char* site;
        const char* host;
        int port;
    } cases[] = {
        { "https://a.b.example.com:8443", "a.b.example.com", 8443 },
        { "https://example.com", "example.com", 0 },
        { "192.168.1.20:9100", "192.168.1.20", 9100 },
        { "null", "", 0 },
        { "example", "", 0 },
        { "wss://User:pw@Example.COM:8443/path?q=1#f", "Example.COM", 8443 },
        { "http://[::1]:8080/", "[::1]", 8080 },
        { "example.com/path:1", "example.com", 0 },
        { "//example.com:81", "example.com", 81 },
        { "https://host:0", "host", 0 },
        { "https://host:", "host", 0 },
        { "https://", "", 0 },
        { "", "", 0 },
    };
    for (const Case& c : cases) {
        const TSiteParts parts = SplitSite(c.site);
        EXPECT_EQ(parts.host, c.host) << c.site;
        EXPECT_EQ(parts.port, c.port) << c.site;
    }
    // In turn: a port that is no number, one above 65535, a negative one, a second colon, an
    // unclosed bracket, and text after a closed one.
    for (const char* bad : { "host:abc", "host:70000", "https://host:-1", "a:b:c", "http://[::1", "[::1]x" })
        EXPECT_THROW(SplitSite(bad), std::invalid_argument) << bad;
}

TEST(SplitSite, SiteTextIsLowerCaseHostAndPort)
{
    EXPECT_EQ(SiteText("HTTPS://Shop.Example.COM:8443/x"), "shop.example.com:8443");
    EXPECT_EQ(SiteText("https://Example.com"), "example.com");
    EXPECT_EQ(SiteText("null"), "") << "nothing to remember for an opaque origin";
    EXPECT_EQ(SiteText("https://"), "");
    // SplitSite throws for a bad port; here the same input gives an empty text.
    EXPECT_EQ(SiteText("https://host:port"), "");
}

// Each candidate, in the worked examples' order, must beat every later one whichever list holds
// it, and nothing outside the sequence may hit.
TEST_F(SiteListsTest, CandidatesAreAskedInTheirOrder)
{
    // Every form with the exact port comes before any form with ":*", so "*.com:8443" beats the
    // more specific looking "*.b.example.com:*". Without a port the plain name takes the place of
    // name and port. The wildcard loses one leading label at a time.
    struct Example {
        const char* site;
        std::vector<std::string> candidates;
    } examples[] = {
        { "https://a.b.example.com:8443",
            { "a.b.example.com:8443", "a.b.example.com:*", "*.b.example.com:8443", "*.example.com:8443", "*.com:8443",
                "*.b.example.com:*", "*.example.com:*", "*.com:*" } },
        { "https://example.com", { "example.com", "example.com:*", "*.com", "*.com:*" } },
        { "192.168.1.20:9100",
            { "192.168.1.20:9100", "192.168.1.20:*", "*.168.1.20:9100", "*.1.20:9100", "*.20:9100", "*.168.1.20:*",
                "*.1.20:*", "*.20:*" } },
    };
    for (const Example& ex : examples) {
        const auto& c = ex.candidates;
        for (size_t i = 0; i < c.size(); ++i) {
            const std::vector<std::string> later(c.begin() + static_cast<long>(i) + 1, c.end());
            Lists(Lines({ c[i] }), Lines(later));
            EXPECT_EQ(Check(ex.site), kSiteAllowed) << ex.site << " / " << c[i];
            Lists(Lines(later), Lines({ c[i] }));
            EXPECT_EQ(Check(ex.site), kSiteBlocked) << ex.site << " / " << c[i];
        }
    }
    // Near misses for this site: no port, one label too many, bare stars, a parent domain without
    // a star, a star without its dot, and another port. None may hit.
    Lists(Lines({ "a.b.example.com", "*.a.b.example.com:8443", "*", "*:*", "*.*", "b.example.com:8443",
              "*example.com:8443", "a.b.example.com:8444", "*.com:8444" }),
        "");
    EXPECT_EQ(Check("https://a.b.example.com:8443"), kSiteUndecided);
}

TEST_F(SiteListsTest, PrecedenceCaseLineEndsAndForms)
{
    // If the same entry is in both lists, allow wins; otherwise the earlier candidate does.
    // Entries are compared without regard to case but not trimmed, so "example.com " does not
    // match. A site without a host stays undecided even when the list has an empty line or ":*". A
    // bad port gives undecided and not an exception. For the host ".example.com" the label before
    // the dot is empty, which the star does not match.
    struct Case {
        const char* allow;
        const char* block;
        const char* site;
        int expected;
    } cases[] = {
        { "", "", "https://example.com", kSiteUndecided },
        { "EXAMPLE.COM:8443\r\n", "", "https://example.com:8443", kSiteAllowed },
        { "example.com:8443\r\n", "", "https://EXAMPLE.com:8443", kSiteAllowed },
        { "example.com\r\n", "", "https://example.com", kSiteAllowed },
        { "example.com\r\n", "", "https://example.com:8443", kSiteUndecided },
        { "example.com:*\r\n", "", "https://example.com", kSiteAllowed },
        { "example.com:*\r\n", "", "https://example.com:8443", kSiteAllowed },
        { "*.example.com\r\n", "", "https://shop.example.com", kSiteAllowed },
        { "*.example.com\r\n", "", "https://example.com", kSiteUndecided },
        { "*.example.com\r\n", "", "https://shop.example.com:8443", kSiteUndecided },
        { "*.com:*\r\n", "shop.com:8443\r\n", "https://shop.com:8443", kSiteBlocked },
        { "*.com:8443\r\n", "*.example.com:*\r\n", "https://a.example.com:8443", kSiteAllowed },
        { "example.com\r\n", "example.com\r\n", "https://example.com", kSiteAllowed },
        { "example.com:8443\r\n", "", "wss://example.com:8443/any/path", kSiteAllowed },
        { "a.com\nexample.com\n", "", "https://example.com", kSiteAllowed },
        { "a.com\rexample.com", "", "https://example.com", kSiteAllowed },
        { "a.com\r\nexample.com", "", "https://example.com", kSiteAllowed },
        { "example.com \r\n", "", "https://example.com", kSiteUndecided },
        { "\xEF\xBB\xBF"
          "example.com\r\n",
            "", "https://example.com", kSiteAllowed },
        { "\r\n\r\n", "", "https://", kSiteUndecided },
        { "\r\n:*\r\n", "", "https://", kSiteUndecided },
        { "null\r\n", "", "null", kSiteUndecided },
        { "*\r\n", "", "https://example.com", kSiteUndecided },
        { "192.168.1.20:9100\r\n", "", "192.168.1.20:9100", kSiteAllowed },
        { "192.168.1.20\r\n", "", "192.168.1.20:9100", kSiteUndecided },
        { "", "*.1.20:*\r\n", "192.168.1.20:9100", kSiteBlocked },
        { "*.example.com\r\n", "", "https://.example.com", kSiteUndecided },
        { ".example.com\r\n", "", "https://.example.com", kSiteAllowed },
        { "example.com\r\n", "", "https://example.com:bad", kSiteUndecided },
    };
    for (const Case& c : cases) {
        Lists(c.allow, c.block);
        EXPECT_EQ(Check(c.site), c.expected) << c.site << " allow=" << ::testing::PrintToString(c.allow)
                                             << " block=" << ::testing::PrintToString(c.block);
    }
}

TEST_F(SiteListsTest, EditsTakeEffectAtTheNextCheck)
{
    const std::string site = "https://Shop.Example.com:8443";
    // Neither list exists yet; the check has to cope with that and creates them.
    EXPECT_EQ(Check(site), kSiteUndecided);
    EXPECT_EQ(ReadText(PathOf("allow_list")), ""); // made empty by the check
    // SiteText gives the form to remember, lower case and with the port, which is the first
    // candidate for the same site later.
    AppendToListFile(PathOf("allow_list"), SiteText(site));
    EXPECT_EQ(ReadText(PathOf("allow_list")), "shop.example.com:8443\r\n");
    EXPECT_EQ(Check(site), kSiteAllowed);
}

TEST_F(SiteListsTest, OldListsAreCopiedOnceAndNeverTouched)
{
    WriteText(PathOf("white_list"), "Old.example.com\n");
    WriteText(PathOf("black_list"), "bad.example.com\r\n");
    EXPECT_EQ(Check("https://old.example.com"), kSiteAllowed);
    EXPECT_EQ(Check("https://bad.example.com"), kSiteBlocked);
    // The copy is byte for byte: the capital letter and the bare LF are still there.
    EXPECT_EQ(ReadText(PathOf("allow_list")), "Old.example.com\n");

    // allow_list exists by now, so later edits of the old list have no effect.
    WriteText(PathOf("white_list"), "Old.example.com\nnew.example.com\n");
    EXPECT_EQ(Check("https://new.example.com"), kSiteUndecided);
    EXPECT_EQ(ReadText(PathOf("white_list")), "Old.example.com\nnew.example.com\n");
}

TEST_F(SiteListsTest, AnExistingListIsNotReplacedByTheOldOne)
{
    // Even an empty list counts as existing. Copying over it would bring back entries that the
    // user had removed.
    WriteText(PathOf("allow_list"), "");
    WriteText(PathOf("white_list"), "old.example.com\r\n");
    EXPECT_EQ(Check("https://old.example.com"), kSiteUndecided);
    EXPECT_EQ(ReadText(PathOf("allow_list")), "");
    // A missing list without an older counterpart is created empty, and the older name is not
    // created along with it.
    EXPECT_TRUE(Exists(PathOf("block_list")));
    EXPECT_FALSE(Exists(PathOf("black_list")));
}

TEST_F(SiteListsTest, AListThatCannotBeReadDecidesNothing)
{
    // A folder in the list's place makes reading fail for every user, while permission bits would
    // not stop root.
    ASSERT_EQ(::mkdir(PathOf("allow_list").c_str(), 0700), 0);
    WriteText(PathOf("block_list"), "example.com\r\n");
    // The block list names this site, yet the answer is undecided: when one list fails, the other
    // does not decide alone. LoadListFile itself throws, so the check must turn that into a
    // result.
    EXPECT_EQ(Check("https://example.com"), kSiteUndecided);
    EXPECT_THROW(LoadListFile(PathOf("allow_list")), std::system_error);
}

TEST_F(SiteListsTest, LoadListFileReadsEveryLineEndAndMakesMissingFiles)
{
    // CR LF, a lone LF and a lone CR each end a line. An end at the very end of the file opens no
    // further line, so "a\n\n" gives "a" and one empty line. "a\n\rb" holds two ends and so has an
    // empty line in the middle. The byte order mark is dropped only at the start; its literal is
    // split because a following 'a' would be read as part of the hex escape.
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\r\nb\r\n", { "a", "b" } },
        { "a\nb", { "a", "b" } },
        { "a\rb\r", { "a", "b" } },
        { "a\r\n\r\nb", { "a", "", "b" } },
        { "a\n\n", { "a", "" } },
        { "\n", { "" } },
        { "a\n\rb", { "a", "", "b" } },
        { "\xEF\xBB\xBF"
          "a\r\n",
            { "a" } },
        { "x\xEF\xBB\xBF", { "x\xEF\xBB\xBF" } },
    };
    for (const Case& c : cases) {
        WriteText(PathOf("list"), c.text);
        EXPECT_EQ(LoadListFile(PathOf("list")), c.lines) << ::testing::PrintToString(c.text);
    }

    // Loading a missing file is no error: it creates the file, empty and private to the user.
    EXPECT_TRUE(LoadListFile(PathOf("san")).empty());
    struct stat st { };
    ASSERT_EQ(::stat(PathOf("san").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SiteListsTest, AppendRewritesWithCrLfAndRejectsLineBreaks)
{
    // The last line has no end, so simply adding text would give "b.example.comhost:8443".
    // Rewriting the whole file avoids that and unifies the line ends.
    WriteText(PathOf("block_list"), "a.example.com\nb.example.com");
    AppendToListFile(PathOf("block_list"), "host:8443");
    EXPECT_EQ(ReadText(PathOf("block_list")), "a.example.com\r\nb.example.com\r\nhost:8443\r\n");

    // Written as it is, this text would become two entries, the second for another site. It is
    // refused before anything is written, as the unchanged file shows.
    EXPECT_THROW(AppendToListFile(PathOf("block_list"), "evil.com\r\nexample.com"), std::invalid_argument);
    EXPECT_EQ(ReadText(PathOf("block_list")), "a.example.com\r\nb.example.com\r\nhost:8443\r\n");

    AppendToListFile(PathOf("new_list"), "x");
    EXPECT_EQ(ReadText(PathOf("new_list")), "x\r\n");
}
