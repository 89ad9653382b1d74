// The print-job body: the layout and every error text, raw data with and without the copies
// prefix, ZIP jobs with their descriptors, entries written only inside the work folder, URL stubs
// fetched from a loopback HTTPS server, and the work folder's names and modes.

#include "printing/jobs/ClientPrintJobParser.h"

#include "GuiApplication.h"
#include "GuiGapMeter.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "TestJobBodies.h"
#include "certificates/CertificateDefaults.h"
#include "core/AppFileStream.h"
#include "core/AppUtils.h"
#include "core/FileUtils.h"
#include "printing/WorkFolders.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/jobs/ZipReader.h"
#include "settings/ConfigManager.h"
#include "sites/SiteLists.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

// The shortest printer description that parses. Type 0 yields a TDefaultPrinter, so tests that
// care only about the data section append this.
const std::string kDefaultPrinter = R"({"type":0})";

// "metadata.json" of text files (JSON-escaped by the library, so names with "\" stay as given).
std::string Metadata(const std::vector<std::pair<std::string, int>>& files)
{
    // Starts as an array, not a null value, so an empty list would still dump as "[]". The order
    // of files is kept, and the tests rely on it when they index Files().
    Json out = Json::array();
    for (const auto& [name, contentType] : files)
        out.push_back(
            { { "file_name", name }, { "file_type", 6 }, { "file_content_type", contentType }, { "copies", 1 } });
    return out.dump();
}

// One-file form of the function above. Content type 0 means the archive entry is the document
// itself; the URL tests pass 4, which makes the entry a JSON stub naming the address to fetch.
std::string Metadata(const std::string& name, int contentType = 0)
{
    return Metadata({ { name, contentType } });
}

// The digits of a new GUID as GetUniqueFileName writes them.
bool IsHex32(const std::string& text)
{
    // The length is checked as well because find_first_not_of alone would accept an empty or short
    // text. Lower-case digits fail.
    return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Returns the type and permission bits together, so one comparison with S_IFREG | 0600 checks
// both. A path that does not exist gives 0, which the tests use as "gone".
unsigned ModeOf(const std::string& path)
{
    // lstat does not follow links, so a symbolic link reports itself and not its target.
    // LinkEntryBecomesAPlainFile depends on this.
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Names directly inside folder, without descending. A folder that cannot be opened gives an empty
// list through the error code, so an empty result does not tell a missing folder from an empty
// one.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        out.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test has its own temporary folder ($TMPDIR) inside a root of its own, so that whatever a
// job writes outside its work folder shows up beside it.
class ClientPrintJobParserTest : public ::testing::Test {
protected:
    // Runs after the members are built, so TMPDIR already names this folder before it exists on
    // disk. It has to exist before a parser is made.
    void SetUp() override { MakePrivateFolders(m_tmp); }

    // Returns the text of the exception the constructor throws, or an empty string when the body
    // parses. Only construction is covered: ExtractFile is not called, so errors about a single
    // file do not show here. The parser is destroyed at the end of the try block.
    std::string Error(const std::string& body)
    {
        TMemoryStream stream(body);
        try {
            TClientPrintJobParser parser(stream);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // The order of these three members matters: m_tmp is computed from m_root, and the environment
    // variable is set from m_tmp.
    TempFolder m_root;
    std::string m_tmp = m_root / "tmp";
    ScopedEnv m_tmpDir { "TMPDIR", m_tmp.c_str() };
};

// Covers construction errors only. A body is a 4-byte number N, N bytes of data, then the printer
// description as JSON. With N = 10 and 13 bytes in all, only 9 bytes follow the number, one too
// few, so the indexes are inconsistent.
TEST_F(ClientPrintJobParserTest, BadBodiesGiveTheirTexts)
{
    const std::string indexes = "Invalid ClientPrintJob: The data indexes are not consistent";
    const std::string json = "Invalid ClientPrintJob: JSON data is invalid: ";
    const std::string type = "ClientPrintJob parsing error: Invalid printer type";
    const std::string corrupt = "Invalid ClientPrintJob: The PrintFileGroup is corrupt: ";
    const std::string noMetadata = "Invalid ClientPrintJob: Invalid ZIP file";
    // A valid archive that lacks metadata.json. Uncut, it gives the missing-metadata error; with
    // its last 10 bytes removed, the end record that leads a ZIP reader to the entries is damaged,
    // so the same archive counts as corrupt.
    const std::string zipWithout = MakeZip({ { "a.txt", "text" } });
    struct Case {
        const char* what;
        std::string body;
        std::string error;
        // Set where the end of the text comes from the JSON or ZIP reader, so that the test does
        // not depend on a library's wording.
        bool prefixOnly = false; // the reader's own message follows
    } cases[] = {
        { "empty body", "", indexes },
        { "1 byte", "\x01", indexes },
        { "3 bytes", std::string(3, '\0'), indexes },
        { "N = 10 with 13 bytes", LongWord(10) + "123456789", indexes },
        { "N = 0xFFFFFFFF", LongWord(0xFFFFFFFFu) + kDefaultPrinter, indexes },
        { "no printer description", JobBody("data", ""), json, true },
        { "description not JSON", JobBody("data", "{\"type\":"), json, true },
        { "description not UTF-8", JobBody("data", "{\"type\":0,\"name\":\"\xff\"}"), json, true },
        { "root an array", JobBody("data", "[0]"), type },
        { "root a number", JobBody("data", "0"), type },
        { "root a string", JobBody("data", "\"type\""), type },
        { "no type", JobBody("data", "{}"), type },
        { "type the string 1", JobBody("data", R"({"type":"1"})"), type },
        { "type 6", JobBody("data", R"({"type":6})"), type },
        { "type -1", JobBody("data", R"({"type":-1})"), type },
        { "type null", JobBody("data", R"({"type":null})"), type },
        { "type beyond 32 bits", JobBody("data", R"({"type":4294967296})"), type },
        { "kind's own error", JobBody("data", R"({"type":4})"),
            "NetworkPrinter required parameters were not specified." },
        { "kind's duplex", JobBody("data", R"({"type":1,"duplex":9})"), "Invalid values" },
        { "ZIP magic, then no archive", JobBody("PK\x03\x04 no archive here", kDefaultPrinter), corrupt, true },
        { "archive cut short", JobBody(zipWithout.substr(0, zipWithout.size() - 10), kDefaultPrinter), corrupt, true },
        { "ZIP without metadata.json", JobBody(zipWithout, kDefaultPrinter), noMetadata },
        { "metadata not an array", JobBody(MakeZip({ { "metadata.json", "{}" } }), kDefaultPrinter),
            "FileInfo invalid. The file list must be a JSON array" },
        { "metadata element not an object", JobBody(MakeZip({ { "metadata.json", "[1]" } }), kDefaultPrinter),
            "FileInfo invalid. A file description must be a JSON object" },
        { "metadata not JSON", JobBody(MakeZip({ { "metadata.json", std::string(1000, '[') } }), kDefaultPrinter), json,
            true },
        { "PCC= without digits", JobBody("PCC=|data", kDefaultPrinter), "'' is not a valid integer value" },
        { "PCC= at the end", JobBody("PCC=", kDefaultPrinter), "'' is not a valid integer value" },
        { "PCC= beyond 32 bits", JobBody("PCC=4294967296|", kDefaultPrinter),
            "'4294967296' is not a valid integer value" },
        { "PCC= of many digits", JobBody("PCC=" + std::string(40, '9'), kDefaultPrinter),
            "'" + std::string(20, '9') + "...' is not a valid integer value" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = Error(c.body);
        // For a prefix, three things are checked: the text begins with it, something follows it,
        // and the JSON library's exception tag has been stripped from what follows.
        if (c.prefixOnly) {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
            EXPECT_GT(error.size(), c.error.size()) << error;
            EXPECT_EQ(error.find("[json.exception"), std::string::npos) << "the library's tag stays out: " << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        // A job that fails leaves nothing in the temporary folder.
        EXPECT_EQ(Entries(m_tmp), std::vector<std::string> {});
    }
}

// Data that does not begin with all four bytes of the ZIP magic is raw, so "PK" and "PK\x03" are
// printed as they are. A raw job has exactly one file, named by RawFileName().
TEST_F(ClientPrintJobParserTest, RawDataAndItsCopies)
{
    struct Case {
        const char* what;
        std::string data;
        // The digits after "PCC=" run to the first character that is not a digit, or to the end of
        // the data: "PCC=12x^XA" gives 12 and "PCC=123" gives 123. The separator need not be "|".
        // Data without the exact prefix gives 1, and 0 is passed on unchanged.
        int32_t copies;
    } cases[] = {
        { "no data", "", 1 },
        { "1 byte", "P", 1 },
        { "2 bytes of the ZIP magic", "PK", 1 },
        { "3 bytes of the ZIP magic", "PK\x03", 1 },
        { "printer commands", "\x1b@hello\x0c", 1 },
        { "PCC=3|",
            "PCC=3|\x1b"
            "E^XA^FDlabel^FS^XZ",
            3 },
        { "PCC=12x", "PCC=12x^XA", 12 },
        { "digits to the end", "PCC=123", 123 },
        { "leading zeros", "PCC=0000000000007|", 7 },
        { "largest", "PCC=2147483647|", 2147483647 },
        { "copies 0 left to the printer kind", "PCC=0|x", 0 },
        { "other prefix", "PCX=3|", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is declared before the parser, so it is destroyed after it.
        TMemoryStream body(JobBody(c.data, kDefaultPrinter));
        TClientPrintJobParser parser(body);
        EXPECT_EQ(parser.FileType(), ftRaw);
        // ASSERT and not EXPECT: the next line indexes the list, so the test must stop here if it
        // is empty.
        ASSERT_EQ(parser.Files().size(), 1u);
        TJobFileInfo& file = *parser.Files()[0];
        EXPECT_NE(dynamic_cast<TJobFileRAW*>(&file), nullptr);
        EXPECT_EQ(file.Copies, c.copies);
        EXPECT_EQ(file.FileName, parser.RawFileName());
        // Before extraction the folder has no trailing slash. ExtractFile returns it with one, and
        // the test stores that value in the descriptor before it asks for FilePath().
        EXPECT_EQ(file.Folder, parser.WorkFolder());
        EXPECT_NE(dynamic_cast<TDefaultPrinter*>(&parser.PrinterInfo()), nullptr);
        // The prefix stays in the data: the printer gets the data section as it came.
        file.Folder = parser.ExtractFile("ignored", 4);
        // The call above passes a made-up name and content type 4, which in a ZIP job would mean a
        // URL stub. A raw job uses neither and writes its data under RawFileName().
        EXPECT_EQ(file.Folder, parser.WorkFolder() + "/");
        EXPECT_EQ(ReadText(file.FilePath()), c.data);
        EXPECT_EQ(ModeOf(file.FilePath()), S_IFREG | 0600u);
        parser.RemoveWorkFolder();
    }
}

// Follows one work folder from creation through removal and re-creation, then checks that parsers
// alive at the same time stay apart.
TEST_F(ClientPrintJobParserTest, WorkFolderAndRawFileNames)
{
    TMemoryStream body(JobBody("raw", kDefaultPrinter));
    TClientPrintJobParser parser(body);
    EXPECT_EQ(FolderOf(parser.WorkFolder()), m_tmp);
    // The extra 1 skips the slash after the temporary folder. What remains is "pfg" and 32
    // hexadecimal digits, 35 characters in all.
    const std::string folderName = parser.WorkFolder().substr(m_tmp.size() + 1);
    EXPECT_EQ(folderName.substr(0, 3), "pfg");
    EXPECT_TRUE(IsHex32(folderName.substr(3))) << folderName;
    EXPECT_EQ(parser.RawFileName().substr(0, 3), "raw");
    EXPECT_TRUE(IsHex32(parser.RawFileName().substr(3))) << parser.RawFileName();
    EXPECT_EQ(ModeOf(parser.WorkFolder()), S_IFDIR | 0700u);

    // Removed with everything in it, once; a file asked for later brings the folder back.
    parser.ExtractFile("", 0);
    parser.RemoveWorkFolder();
    // Mode 0 means that lstat failed, so the folder is gone from disk although the parser still
    // remembers its path.
    EXPECT_EQ(ModeOf(parser.WorkFolder()), 0u);
    // A second removal with nothing left to remove must pass quietly.
    parser.RemoveWorkFolder();
    // The folder comes back under the same path, so a path taken from WorkFolder() earlier stays
    // valid.
    EXPECT_EQ(parser.ExtractFile("", 0), parser.WorkFolder() + "/");
    EXPECT_EQ(ReadText(JoinPath(parser.WorkFolder(), parser.RawFileName())), "raw");
    // Held while the parser has it, the folder made again too: the start-up clean-up of another
    // instance leaves it alone.
    EXPECT_EQ(RemoveStaleWorkFolders(), 0u);
    EXPECT_EQ(ReadText(JoinPath(parser.WorkFolder(), parser.RawFileName())), "raw");
    parser.RemoveWorkFolder();
    EXPECT_EQ(Entries(m_tmp), std::vector<std::string> {});

    // Two jobs never share a folder.
    TMemoryStream again(JobBody("raw", kDefaultPrinter));
    // All three parsers below read the same stream, so parsing must not depend on the position
    // where an earlier parser left it.
    TClientPrintJobParser first(again);
    TClientPrintJobParser second(again);
    EXPECT_NE(first.WorkFolder(), second.WorkFolder());
    EXPECT_NE(first.RawFileName(), second.RawFileName());
    first.RemoveWorkFolder();
    {
        // A parser that goes takes its folder with it.
        TClientPrintJobParser third(again);
        // The folders of second and third. The one of first was removed above, and third's goes
        // when the block ends.
        EXPECT_EQ(Entries(m_tmp).size(), 2u);
    }
    EXPECT_EQ(Entries(m_tmp).size(), 1u);
    second.RemoveWorkFolder();
}

// The dispatcher hands over a window into the upload file: the body ends at the window's end, not
// at the file's, and offsets count from the window's start.
TEST_F(ClientPrintJobParserTest, BodyIsReadThroughItsWindowOnly)
{
    const std::string zip = MakeZip({ { "metadata.json", Metadata("a.txt") }, { "a.txt", "first file" } });
    // Both kinds of job are run, since raw data and a ZIP archive must each be located relative to
    // the window.
    for (const std::string& data : { std::string("PCC=2|raw bytes"), zip }) {
        const std::string body = JobBody(data, R"({"type":5})");
        const std::string path = m_root / "upload";
        // The junk in front is exactly 20 characters long, which is the start given to the window
        // below. The junk behind is valid JSON on its own: a parser that read past the window's
        // end would find two values in the printer description and fail.
        WriteText(path, "junk before the body" + body + "{\"junk\":\"after the body\"}");
        TFileStream upload(path, O_RDONLY);
        TAppFileStream window(upload, 20, 20 + static_cast<int64_t>(body.size()));
        TClientPrintJobParser parser(window);
        EXPECT_NE(dynamic_cast<TUserSelectedPrinter*>(&parser.PrinterInfo()), nullptr);
        ASSERT_EQ(parser.Files().size(), 1u);
        TJobFileInfo& file = *parser.Files()[0];
        file.Folder = parser.ExtractFile(file.FileName, file.ContentType);
        // The raw job keeps its "PCC=2|" prefix in the file, whereas the ZIP job yields the
        // content of its entry.
        EXPECT_EQ(ReadText(file.FilePath()), data == zip ? "first file" : data);
        parser.RemoveWorkFolder();
    }
}

// Shows that construction reads the descriptors alone and that each entry is unpacked when
// ExtractFile asks for it.
TEST_F(ClientPrintJobParserTest, ZipJobGivesItsDescriptorsAndFiles)
{
    // The metadata lists four files but the archive below holds only three of them. One name uses
    // a backslash in both places, so the parser and the descriptor's FilePath() must agree on
    // where such a name ends up.
    const std::string metadata
        = Metadata({ { "a.txt", 0 }, { "docs\\b.txt", 0 }, { "docs/c.txt", 0 }, { "missing.txt", 0 } });
    // The entries use three compression settings, the helper's default, stored and bzip2, so the
    // reader has to handle more than one method.
    const std::string zip = MakeZip(
        { { "metadata.json", metadata }, { "a.txt", "file a" }, { "docs\\b.txt", "file b", false, ZIP_CM_STORE },
            { "docs/c.txt", std::string(100000, 'c'), false, ZIP_CM_BZIP2 } });
    TMemoryStream body(JobBody(zip, R"({"type":1,"name":"queue"})"));
    TClientPrintJobParser parser(body);
    EXPECT_EQ(parser.FileType(), ftZIP);
    // The cast is to a reference, so a wrong printer kind throws std::bad_cast and fails the test
    // without a null pointer being used.
    EXPECT_EQ(dynamic_cast<TInstalledPrinter&>(parser.PrinterInfo()).RequestedName, "queue");
    // The count comes from the metadata, so the entry missing from the archive has a descriptor
    // too.
    ASSERT_EQ(parser.Files().size(), 4u);
    EXPECT_NE(dynamic_cast<TJobFileTXTInfo*>(parser.Files()[0].get()), nullptr);
    // Nothing but "metadata.json" is written before a file is asked for.
    EXPECT_EQ(Entries(parser.WorkFolder()), std::vector<std::string> { "metadata.json" });
    EXPECT_EQ(ReadText(JoinPath(parser.WorkFolder(), "metadata.json")), metadata);

    const std::string expected[] = { "file a", "file b", std::string(100000, 'c') };
    // Only the first three files are extracted; the fourth is the missing one, handled below.
    for (size_t i = 0; i < 3; ++i) {
        TJobFileInfo& file = *parser.Files()[i];
        SCOPED_TRACE(file.FileName);
        file.Folder = parser.ExtractFile(file.FileName, file.ContentType);
        EXPECT_EQ(file.Folder, parser.WorkFolder() + "/");
        EXPECT_EQ(ReadText(file.FilePath()), expected[i]);
        EXPECT_EQ(ModeOf(file.FilePath()), S_IFREG | 0600u);
    }
    // Subfolders made on the way to an entry are as private as the work folder itself.
    EXPECT_EQ(ModeOf(JoinPath(parser.WorkFolder(), "docs")), S_IFDIR | 0700u);
    // An entry the archive lacks fails when its document opens the file, not here.
    TJobFileInfo& missing = *parser.Files()[3];
    missing.Folder = parser.ExtractFile(missing.FileName, missing.ContentType);
    // With content type 0 a missing entry is no error for ExtractFile, but the file does not exist
    // afterwards. A missing URL stub does throw, as StubWhoseEntryIsMissingFails shows.
    EXPECT_FALSE(FileExists(missing.FilePath()));
    parser.RemoveWorkFolder();
}

// Names are checked when a file is asked for, not when the job is parsed: the constructor accepts
// each of these, and ExtractFile then throws before writing anything.
TEST_F(ClientPrintJobParserTest, NamesThatLeaveTheWorkFolderAreRefused)
{
    const std::string outside = m_root / "outside";
    // Refused are names with a "." or ".." component, names that begin with a separator and names
    // that begin with a drive letter and a colon. Both slashes count as separators, so "a\..\..\x"
    // is refused like "a/../../x".
    const std::string names[]
        = { "../x", "..\\x", outside, "\\x", "C:x", "c:\\x", "a/../../x", "a\\..\\..\\x", "./x", "a/./x", ".." };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The archive really holds the entry; the name alone decides.
        const std::string zip = MakeZip({ { "metadata.json", Metadata(name) }, { name, "escaped" } });
        TMemoryStream body(JobBody(zip, kDefaultPrinter));
        TClientPrintJobParser parser(body);
        // Both the plain and the URL stub path must check the name, so neither content type can
        // get around the rule.
        for (const int contentType : { 0, 4 }) {
            try {
                parser.ExtractFile(name, contentType);
                // Reached only if nothing was thrown. ADD_FAILURE records the failure without
                // throwing, so the handler below does not hide it.
                ADD_FAILURE() << "no error";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid file name in the job: " + name);
            }
        }
        EXPECT_EQ(Entries(parser.WorkFolder()), std::vector<std::string> { "metadata.json" });
        parser.RemoveWorkFolder();
        // From the work folder, "../x" and "a/../../x" would both land directly in the temporary
        // folder, which is why it must be empty once the work folder is gone. The next line covers
        // the absolute name, which would land in the root.
        EXPECT_EQ(Entries(m_tmp), std::vector<std::string> {});
        EXPECT_EQ(Entries(m_root.Path()), std::vector<std::string> { "tmp" });
    }
    EXPECT_THROW(CheckJobFileName(""), std::runtime_error);
    // The rule looks at whole components, so dots inside a longer name such as "a..b" or "..a" are
    // fine. A colon counts as a drive only after a single leading letter: "ab:c" and "1:x" pass
    // while "C:x" does not.
    for (const std::string name : { "a..b", "..a", ".a", "ab:c", "1:x", "a/b..", "docs/sub/x.txt" })
        EXPECT_NO_THROW(CheckJobFileName(name)) << name;
}

// An archive can mark an entry as a symbolic link, whose content is then the target path. Making a
// real link would let a later write or read through it leave the work folder.
TEST_F(ClientPrintJobParserTest, LinkEntryBecomesAPlainFile)
{
    const std::string target = m_root / "target";
    // The third value of the entry marks it as a link.
    const std::string zip = MakeZip({ { "metadata.json", Metadata("link") }, { "link", target, true } });
    TMemoryStream body(JobBody(zip, kDefaultPrinter));
    TClientPrintJobParser parser(body);
    parser.ExtractFile("link", 0);
    const std::string path = JoinPath(parser.WorkFolder(), "link");
    EXPECT_EQ(ModeOf(path), S_IFREG | 0600u);
    EXPECT_EQ(ReadText(path), target);
    // The target never existed, so its presence would mean that something was written through a
    // link.
    EXPECT_FALSE(FileExists(target));
    parser.RemoveWorkFolder();
}

TEST_F(ClientPrintJobParserTest, MetadataOverItsCapIsRefused)
{
    // Deflated zeros: a small archive that unpacks past the cap.
    const std::string zip = MakeZip({ { "metadata.json", std::string(kMaxMetadataBytes + 1, ' ') } });
    // The archive is far below the cap, so the refusal can only come from the unpacked size.
    EXPECT_LT(zip.size(), 100000u);
    EXPECT_EQ(
        Error(JobBody(zip, kDefaultPrinter)), "metadata.json is too large to extract: the limit is 16777216 bytes");
    EXPECT_EQ(Entries(m_tmp), std::vector<std::string> {});
    // At the cap it is read.
    const std::string atCap = "[" + std::string(kMaxMetadataBytes - 2, ' ') + "]";
    // The text is one bracket, 16777214 spaces and one bracket, exactly 16777216 bytes. It is an
    // empty array, so a job that lists no files parses without an error.
    EXPECT_EQ(Error(JobBody(MakeZip({ { "metadata.json", atCap } }), kDefaultPrinter)), "");
}

// The JSON texts of a body are read only up to 16 MiB, with at most 10,000 files listed.
TEST_F(ClientPrintJobParserTest, JsonOfTheBodyIsBounded)
{
    // 19 bytes long. The first 17 end just after the opening quote of "pad", so the lambda below
    // inserts size - 19 spaces there and closes with 2 bytes: 17 + (size - 19) + 2 = size. The
    // result is valid JSON of exactly the wanted length.
    const std::string printer = R"({"type":0,"pad":""})";
    const auto padded
        = [&](size_t size) { return printer.substr(0, 17) + std::string(size - printer.size(), ' ') + "\"}"; };
    // Each descriptor names the same entry, so the archive stays small and repeated names are
    // accepted. The content type is left out, and the case of 10,000 files still parses without
    // it.
    const auto files = [](size_t count) {
        Json list = Json::array();
        for (size_t i = 0; i < count; ++i)
            list.push_back({ { "file_name", "a.txt" }, { "file_type", 6 }, { "copies", 1 } });
        return MakeZip({ { "metadata.json", list.dump() }, { "a.txt", "text" } });
    };
    // The limits are tested on both sides where size or count decides: the last accepted value and
    // the first refused one. For depth, the outer object counts as a level, so 64 arrays inside it
    // make 65.
    const struct {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        { "a printer description of 16 MiB", JobBody("raw", padded(kMaxMetadataBytes)), "" },
        { "a printer description of 16 MiB and 1 byte", JobBody("raw", padded(kMaxMetadataBytes + 1)),
            "Invalid ClientPrintJob: The printer description is larger than 16 MiB" },
        { "a printer description 65 levels deep",
            JobBody("raw", R"({"type":0,"x":)" + std::string(64, '[') + std::string(64, ']') + "}"),
            "Invalid ClientPrintJob: JSON data is invalid: JSON nested deeper than 64 levels" },
        { "10,000 files", JobBody(files(10000), kDefaultPrinter), "" },
        { "10,001 files", JobBody(files(10001), kDefaultPrinter), "FileInfo invalid. A job holds at most 10000 files" },
        { "metadata 65 levels deep",
            JobBody(MakeZip({ { "metadata.json", std::string(65, '[') + std::string(65, ']') } }), kDefaultPrinter),
            "Invalid ClientPrintJob: JSON data is invalid: JSON nested deeper than 64 levels" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Error(c.body), c.error);
        // Removes the work folder of a job that parsed.
        std::filesystem::remove_all(m_tmp);
        // The temporary folder itself was removed with its content, so it must be made again
        // before the next case.
        MakePrivateFolders(m_tmp);
    }
}

// URL stubs against a loopback HTTPS server that our CA (the copy in the user's data folder)
// vouches for.
class UrlStubTest : public ClientPrintJobParserTest {
protected:
    // The environment members below are already set when this runs, so the data, settings and
    // certificate folders all resolve inside the test's own root and the user's real ones stay
    // untouched.
    void SetUp() override
    {
        ClientPrintJobParserTest::SetUp();
        // No proxy in the settings unless a test sets one.
        TConfigManager::InitAt(GetDataFolder());
        m_ca = MakeTestCa("Test CA");
        MakePrivateFolders(GetCACertFolder());
        // Only the CA's certificate is written, not its key. It has to be in place before a
        // download, since it is what makes the server's certificate verifiable.
        pb::test::WriteCertificateFile(m_ca.certificate.get(), GetCACertFilePath());
        // Issued for the name "localhost", so HTTPS addresses must use that name, as Url() does.
        m_localhost = MakeSignedBy(m_ca, "localhost", { "localhost" });
        // Only /file.txt exists; other targets get a 404 with a body, so a test can check that an
        // error page is not saved as the document.
        m_server = std::make_unique<TTestHttpServer>(
            [](const TTestHttpRequest& request) {
                if (request.target == "/file.txt")
                    return TTestHttpReply { TTestHttpServer::Response(200, "the downloaded file") };
                return TTestHttpReply { TTestHttpServer::Response(404, "an error page") };
            },
            &m_localhost);
    }

    std::string Url(const std::string& path) const
    {
        return "https://localhost:" + std::to_string(m_server->Port()) + path;
    }

    // All three point at the same folder, so it does not matter which of them a path is derived
    // from.
    ScopedEnv m_home { "HOME", m_root.Path().c_str() };
    ScopedEnv m_data { "XDG_DATA_HOME", m_root.Path().c_str() };
    ScopedEnv m_config { "XDG_CONFIG_HOME", m_root.Path().c_str() };
    TCertificateWithKey m_ca;
    // Declared before the server, which is given a pointer to it, so the server is destroyed
    // first.
    TCertificateWithKey m_localhost;
    std::unique_ptr<TTestHttpServer> m_server;
};

// A port on loopback that nothing listens on.
int ClosedPort()
{
    // The port field stays 0, so bind lets the kernel choose a free port and getsockname reads its
    // number back. There is no listen call, and the socket is closed before returning, so a
    // connection to the port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Runs stubs through the whole path from archive entry to download. A stub that is empty or names
// no address counts as the document itself and is left as it is, while a failed download throws.
TEST_F(UrlStubTest, StubsAreFetchedOrRefused)
{
    const std::string downloadError = "Could not download the file s/stub.pdf of the job: ";
    struct Case {
        const char* what;
        std::string stub;
        std::string file; // the file's content afterwards
        std::string error; // empty: none; ends in ": ": the transfer library's text follows
        // How many requests the server must see. It is 0 wherever the stub is settled or refused
        // without contacting the server.
        int requests;
    } cases[] = {
        { "200", R"({"url":")" + Url("/file.txt") + R"("})", "the downloaded file", "", 1 },
        { "404", R"({"url":")" + Url("/missing") + R"("})", "", downloadError + "the server answered with status 404",
            1 },
        { "no answer", R"({"url":"https://127.0.0.1:)" + std::to_string(ClosedPort()) + R"(/file.txt"})", "",
            downloadError, 0 },
        { "not http", R"({"url":"file:///etc/passwd"})", "",
            "The file s/stub.pdf of the job names an address that is not http or https", 0 },
        { "empty url", R"({"url":""})", R"({"url":""})", "", 0 },
        { "no url", R"({"address":"x"})", R"({"address":"x"})", "", 0 },
        { "empty stub", "", "", "", 0 },
        { "stub not JSON", "not json", "", "Invalid ClientPrintJob: JSON data is invalid: parse error at line 1", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server serves all cases, so each one is judged by the difference from this count.
        const size_t before = m_server->Requests().size();
        const std::string zip = MakeZip({ { "metadata.json", Metadata("s/stub.pdf", 4) }, { "s/stub.pdf", c.stub } });
        TMemoryStream body(JobBody(zip, kDefaultPrinter));
        TClientPrintJobParser parser(body);
        // A page of this computer, which may reach the loopback server.
        parser.SetPageOrigin("https://localhost:8443");
        TJobFileInfo& file = *parser.Files()[0];
        EXPECT_EQ(file.ContentType, 4);
        const std::string path = JoinPath(parser.WorkFolder(), "s/stub.pdf");
        std::string error;
        try {
            EXPECT_EQ(parser.ExtractFile(file.FileName, file.ContentType), parser.WorkFolder() + "/");
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadText(path), c.file);
            EXPECT_EQ(ModeOf(path), S_IFREG | 0600u);
        } else {
            // Compares only as much of the message as the case gives, because the transfer
            // library's own text may follow.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
            // An error page never takes the stub's place, and no part file stays.
            EXPECT_EQ(ReadText(path), c.stub);
        }
        // A download that left a temporary file beside its target would show up in this list.
        EXPECT_EQ(Entries(JoinPath(parser.WorkFolder(), "s")), std::vector<std::string> { "stub.pdf" });
        EXPECT_EQ(m_server->Requests().size() - before, static_cast<size_t>(c.requests));
        parser.RemoveWorkFolder();
    }
}

// The stub's host ends in ".invalid", a reserved domain that never resolves, so the download can
// succeed only if the proxy is given the address. No page origin is set, yet the proxy on loopback
// is reached: the local-network rule is not applied to the proxy's own address.
TEST_F(UrlStubTest, DownloadGoesThroughTheProxyOfTheSettings)
{
    TTestHttpServer proxy([](const TTestHttpRequest&) {
        return TTestHttpReply { TTestHttpServer::Response(200, "answered by the proxy") };
    });
    // Set after SetUp has pointed the settings at the test's folder, so the user's own proxy
    // settings are not changed.
    TConfigManager::SetString("ProxyHost", "127.0.0.1");
    TConfigManager::SetString("ProxyPort", std::to_string(proxy.Port()));
    const std::string zip = MakeZip(
        { { "metadata.json", Metadata("stub.pdf", 4) }, { "stub.pdf", R"({"url":"http://print.invalid/doc.pdf"})" } });
    TMemoryStream body(JobBody(zip, kDefaultPrinter));
    TClientPrintJobParser parser(body);
    parser.ExtractFile("stub.pdf", 4);
    EXPECT_EQ(ReadText(JoinPath(parser.WorkFolder(), "stub.pdf")), "answered by the proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // A client sends the full address to a proxy, not just the path. This shows that the request
    // was made as a proxy request.
    EXPECT_EQ(proxy.Requests()[0].target, "http://print.invalid/doc.pdf");
    parser.RemoveWorkFolder();
}

// The browsers' local-network rule, with a plain HTTP server on loopback standing in for a
// service of this computer: the page's origin and the allow list decide, nothing reaches the
// server when they do not allow it, and private networks are refused before any connection.
class LocalNetworkStubTest : public UrlStubTest {
protected:
    // Prints a stub naming url for a page from origin with the allow list holding allowed; the
    // error, or empty when the file was fetched.
    std::string Fetch(const std::string& origin, const std::string& url, const std::vector<std::string>& allowed = {})
    {
        // Written on each call, also when empty, so the list of an earlier call in the same test
        // does not carry over.
        SaveListFile(JoinPath(GetDataFolder(), kAllowListFileName), allowed);
        const std::string zip
            = MakeZip({ { "metadata.json", Metadata("stub.pdf", 4) }, { "stub.pdf", R"({"url":")" + url + R"("})" } });
        TMemoryStream body(JobBody(zip, kDefaultPrinter));
        TClientPrintJobParser parser(body);
        parser.SetPageOrigin(origin);
        std::string error;
        try {
            parser.ExtractFile("stub.pdf", 4);
            // Every server that a test here lets through ends at m_service, so a successful fetch
            // must have its text. A mismatch is recorded as a failure and does not turn into the
            // returned error.
            EXPECT_EQ(ReadText(JoinPath(parser.WorkFolder(), "stub.pdf")), "a local secret");
        } catch (const std::exception& e) {
            error = e.what();
        }
        parser.RemoveWorkFolder();
        return error;
    }

    TTestHttpServer m_service { [](const TTestHttpRequest&) {
        return TTestHttpReply { TTestHttpServer::Response(200, "a local secret") };
    } };
    // Built from m_service, so these two must stay declared after it.
    const std::string m_port = std::to_string(m_service.Port());
    const std::string m_local = "http://127.0.0.1:" + m_port + "/secret";
};

// The page's host is compared as a whole, so "localhost.shop.example" does not count as local. An
// allow list entry is matched against the host as the URL writes it: "localhost" does not cover
// 127.0.0.1. An entry without a port covers the server's port, and one with a port covers that
// port only.
TEST_F(LocalNetworkStubTest, LocalServersAreReachedOnlyFromLocalPagesOrByTheAllowList)
{
    const std::string publicPage = "https://shop.example";
    const struct {
        const char* what;
        std::string origin;
        std::string url;
        std::vector<std::string> allowed;
        bool fetched;
    } cases[] = {
        { "public page, loopback address", publicPage, m_local, {}, false },
        { "public page, a name of this computer", publicPage, "http://localhost:" + m_port + "/secret", {}, false },
        { "public page, IPv6 loopback", publicPage, "http://[::1]:" + m_port + "/secret", {}, false },
        { "page of no origin", "", m_local, {}, false },
        { "page whose name only begins like localhost", "https://localhost.shop.example", m_local, {}, false },
        { "page at localhost", "http://localhost", m_local, {}, true },
        { "page at a loopback address", "http://127.0.0.1:3000", m_local, {}, true },
        { "page in a private network", "https://192.168.1.20", m_local, {}, true },
        { "host in the allow list", publicPage, m_local, { "127.0.0.1" }, true },
        { "host and port in the allow list", publicPage, m_local, { "127.0.0.1:" + m_port }, true },
        { "host with another port in the allow list", publicPage, m_local, { "127.0.0.1:1" }, false },
        { "a name the URL does not use in the allow list", publicPage, m_local, { "localhost" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = m_service.Requests().size();
        const std::string error = Fetch(c.origin, c.url, c.allowed);
        // A refused fetch must leave the service without a request; an allowed one makes exactly
        // one.
        EXPECT_EQ(m_service.Requests().size() - before, c.fetched ? 1u : 0u);
        if (c.fetched)
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find("is on this computer or in its local network"), std::string::npos) << error;
    }
    EXPECT_EQ(Fetch(publicPage, m_local),
        "Could not download the file stub.pdf of the job: `127.0.0.1` is on this computer or in its local network, "
        "which a page from `https://shop.example` may reach only when `127.0.0.1` is in the allow list");
    // A name is told with the address it reached (::1 or 127.0.0.1, whichever was tried last).
    const std::string named = Fetch(publicPage, "http://localhost:" + m_port + "/secret");
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // message begins this way. The address after the bracket is left open.
    EXPECT_EQ(named.rfind("Could not download the file stub.pdf of the job: `localhost` (", 0), 0u) << named;
    EXPECT_NE(named.find(") is on this computer or in its local network, which a page from `https://shop.example` "
                         "may reach only when `localhost` is in the allow list"),
        std::string::npos)
        << named;
    // A refused fetch that connected but sent nothing would not show among the requests. It would
    // make the number of connections larger than theirs.
    EXPECT_EQ(m_service.Connections(), m_service.Requests().size()) << "a refused server gets no connection";
}

TEST_F(LocalNetworkStubTest, PrivateNetworksAreRefusedWithoutAConnection)
{
    // The list has private IPv4 ranges, link-local addresses of both IP versions, an IPv6 unique
    // local address and 0.0.0.0. The last carries the port of the running service, because Linux
    // connects that address to the computer itself, so a missed check would be seen there.
    for (const std::string& url : std::vector<std::string> { "http://10.1.2.3:9/x", "http://192.168.1.1/x",
             "http://172.16.5.4/x", "http://169.254.169.254/latest/meta-data", "http://0.0.0.0:" + m_port + "/secret",
             "http://[fe80::1]/x", "http://[fd00::1]/x" }) {
        SCOPED_TRACE(url);
        // These hosts usually do not answer, and a real attempt to connect could wait for its
        // timeout. An error well within 2 seconds points to a refusal made from the address alone.
        const auto started = std::chrono::steady_clock::now();
        const std::string error = Fetch("https://shop.example", url);
        EXPECT_NE(error.find("is on this computer or in its local network"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "no connection was tried";
    }
    EXPECT_EQ(m_service.Connections(), 0);
}

// The rule has to hold for each hop, not just for the address in the stub. Otherwise an allowed
// server could pass the download on to any local service.
TEST_F(LocalNetworkStubTest, RedirectToALocalServerIsRefused)
{
    // An allowed server (on 127.0.0.2, which the allow list names) sends the download on to the
    // local service.
    TTestHttpServer allowed(
        [&](const TTestHttpRequest&) {
            return TTestHttpReply { TTestHttpServer::Response(302, "", "Location: " + m_local + "\r\n") };
        },
        nullptr, "127.0.0.2");
    const std::string url = "http://127.0.0.2:" + std::to_string(allowed.Port()) + "/doc.pdf";
    const std::string error = Fetch("https://shop.example", url, { "127.0.0.2" });
    EXPECT_NE(error.find("`127.0.0.1` is on this computer or in its local network"), std::string::npos) << error;
    // The first hop was really served, so the refusal came from the redirect's target and not from
    // the stub's address.
    EXPECT_EQ(allowed.Requests().size(), 1u);
    EXPECT_EQ(m_service.Connections(), 0);
    // With the target allowed too, the redirect is followed.
    EXPECT_EQ(Fetch("https://shop.example", url, { "127.0.0.2", "127.0.0.1" }), "");
    // Only the second fetch reached the service. Fetch has already compared the downloaded text.
    EXPECT_EQ(m_service.Requests().size(), 1u);
}

// The metadata lists the stub but the archive has no such entry. With content type 4 this is an
// error at once, because there is no stub to read an address from.
TEST_F(UrlStubTest, StubWhoseEntryIsMissingFails)
{
    const std::string zip = MakeZip({ { "metadata.json", Metadata("stub.pdf", 4) } });
    TMemoryStream body(JobBody(zip, kDefaultPrinter));
    TClientPrintJobParser parser(body);
    // The inner handler checks the text and throws the same exception again, so that EXPECT_THROW
    // can still check its type.
    EXPECT_THROW(
        {
            try {
                parser.ExtractFile("stub.pdf", 4);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "The job has no file named stub.pdf");
                throw;
            }
        },
        std::runtime_error);
    parser.RemoveWorkFolder();
}

// A download that keeps making progress must still end, and ExtractFile must let the GUI thread go
// on with its work while it waits.
TEST_F(UrlStubTest, TrickledDownloadEndsAtItsDeadlineWhileTheGuiThreadServes)
{
    // One byte every 0.5 s: fast enough for no no-progress limit, held only by the deadline.
    EnsureGuiApplication();
    TTestHttpServer trickler([](const TTestHttpRequest&) {
        // 100 bytes at one per 500 ms take at least 50 seconds, so without the deadline the test
        // would run far beyond the limits checked below.
        return TTestHttpReply { TTestHttpServer::Response(200, std::string(100, 'x')), 0, 500 };
    });
    // The deadline is static and applies to all parsers, so it has to be set back before the test
    // ends.
    TClientPrintJobParser::SetDownloadDeadline(std::chrono::milliseconds(1500));
    const std::string stub = R"({"url":"http://127.0.0.1:)" + std::to_string(trickler.Port()) + R"(/slow.pdf"})";
    const std::string zip = MakeZip({ { "metadata.json", Metadata("slow.pdf", 4) }, { "slow.pdf", stub } });
    TMemoryStream body(JobBody(zip, kDefaultPrinter));
    TClientPrintJobParser parser(body);
    // A local page, which may reach the local server.
    parser.SetPageOrigin("https://localhost:8443");
    std::string error;
    // Made just before the download, so that the gaps it measures fall within the call to
    // ExtractFile.
    const TGuiGapMeter meter;
    const auto start = std::chrono::steady_clock::now();
    try {
        parser.ExtractFile("slow.pdf", 4);
    } catch (const std::exception& e) {
        error = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Set back before the expectations. Exceptions derived from std::exception are caught above,
    // so a failed download gets here too.
    TClientPrintJobParser::SetDownloadDeadline(std::chrono::milliseconds(0));
    EXPECT_EQ(error, "Could not download the file slow.pdf of the job: The request did not end within 1500 ms.");
    // The 50 ms below the deadline leave room for timer rounding. The upper limit of twice the
    // deadline shows that the wait really ended because of it.
    EXPECT_GE(took, std::chrono::milliseconds(1450));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_LT(meter.Longest(), std::chrono::milliseconds(50));
    // A meter that never ran would report no long gap and pass the line above. Requiring more than
    // 50 samples in about 1.5 seconds shows that the GUI thread was really being served.
    EXPECT_GT(meter.Samples(), 50);
    parser.RemoveWorkFolder();
}

} // namespace
