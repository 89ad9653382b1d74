/*
 * Builds group documents from zip archives and checks what they unpack, how they number their
 * pages and how they fail. Constructing a group reads the archive's metadata.json, writes the
 * listed entries to a folder beside the archive and gives the members one continuous page
 * numbering, from which PrintPages picks. The fixture writes the archive where its descriptor
 * points and reads the printed sheets back from a recording canvas. A folder that already exists
 * makes construction fail, so tests that build several groups clear it in between.
 */
#include "printing/documents/FileGroup.h"

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestGroups.h"
#include "TestPdfs.h"
#include "printing/documents/FileWTXT.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pb::test {
namespace {

class FileGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        Info.Folder = Folder.Path();
        Info.FileName = "batch.zip";
        m_group = MakeStandardGroup(Printer, m_scratch.Path());
    }

    /// The group archive at Info's path: metadata (none when empty) and the entries.
    void WriteGroup(const std::string& metadata, std::vector<TZipEntry> entries)
    {
        // The entries come by value, so the metadata can be put in front without changing the
        // caller's table. Leaving it out altogether is what the case without metadata needs.
        if (!metadata.empty())
            entries.insert(entries.begin(), TZipEntry { "metadata.json", metadata });
        WriteZip(Info.FilePath(), entries);
    }
    // The standard group has three members: pages 1 to 3 are the PDF, 4 and 5 the text, 6 the
    // picture.
    void WriteStandardGroup() { WriteZip(Info.FilePath(), m_group.entries); }
    /// What each sheet of the recording canvas holds: "pdf<n>" for a PDF page, "text<n>" for a
    /// text page (told by its first line), "image" for a picture; "" for a blank sheet.
    std::vector<std::string> Sheets(TPlacementPrinter& printer)
    {
        std::vector<std::string> sheets(std::size_t(printer.Recorder().Pages));
        const auto add = [&](int page, const std::string& what) {
            // Recorded pages count from 1. The checked access throws if something was drawn on a
            // page beyond the canvas's count, rather than corrupting the result.
            std::string& sheet = sheets.at(std::size_t(page - 1));
            // Things that share a sheet are joined with a plus sign, so two members printed on one
            // sheet show up as a difference.
            sheet += (sheet.empty() ? "" : "+") + what;
        };
        // The PDF page index counts from 0 and is negative for a picture, hence the + 1 in the
        // name.
        for (const TDrawing& d : printer.Recorder().Drawings)
            add(d.page, d.pdfPage >= 0 ? "pdf" + std::to_string(d.pdfPage + 1) : "image");
        int lastTextPage = 0;
        for (const TTextDrawing& t : printer.Recorder().Texts) {
            // Only the first text of a page is looked up; the lines after it are skipped. This
            // relies on the texts of one page being recorded together.
            if (t.page == lastTextPage)
                continue;
            lastTextPage = t.page;
            // A first line that belongs to no known text page is returned behind a question mark,
            // so a failed comparison shows what was printed.
            add(t.page, m_group.TextPageOf(t.text).empty() ? "?" + t.text : m_group.TextPageOf(t.text));
        }
        return sheets;
    }
    /// The error text of building the group ("" when it builds).
    std::string ErrorOfGroup()
    {
        try {
            TFileGroup group(Info.FilePath(), Printer, Info);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    std::vector<std::string> FilesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            names.push_back(std::filesystem::relative(e.path(), folder).string());
        // The order of directory iteration is unspecified, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder Folder;
    TPlacementPrinter Printer;
    TJobFileGroupInfo Info;
    TempFolder m_scratch;
    TStandardGroup m_group;
};

// The search for the dot begins at the second character. In ..zip the second dot therefore ends
// the name, leaving a single dot and the folder ._files, while .zip has no further dot and stays
// whole.
TEST(GroupFolderTest, NamedAfterTheFileUpToItsFirstDotAfterTheFirstCharacter)
{
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        { "/w/batch.final.zip", "/w/batch_files" },
        { "/w/batch", "/w/batch_files" },
        { "/w/sub/x.y", "/w/sub/x_files" },
        // A leading dot belongs to the name, which so is never empty.
        { "/w/.zip", "/w/.zip_files" },
        { "/w/.batch.zip", "/w/.batch_files" },
        { "/w/..zip", "/w/._files" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFileGroup::GroupFolderOf(c.path), c.folder) << c.path;
}

TEST_F(FileGroupTest, RunsOfOneMemberEachStartANewSheet)
{
    WriteStandardGroup();
    for (const TGroupRunCase& c : StandardGroupRuns()) {
        TPlacementPrinter printer;
        TFileGroup group(Info.FilePath(), printer, Info);
        EXPECT_EQ(group.GetPageCount(), 6);
        // The printer gives the id 7 to its documents, and PrintPages passes it on.
        EXPECT_EQ(group.PrintPages(c.pages), 7u);
        EXPECT_EQ(Sheets(printer), c.sheets) << c.pages.size();
        // All the runs of a call share one document, however many members they touch.
        EXPECT_EQ(std::count(printer.Log.begin(), printer.Log.end(), "BeginDoc"), 1);
        EXPECT_EQ(printer.Log.back(), "EndDoc");
        // The next case builds a group from the same archive and needs to create this folder anew.
        std::filesystem::remove_all(group.MemberFolder());
    }
}

// Odd and even are decided by the group's numbering, not within each member: the text's first page
// is page 4 of the group and so belongs to the even pass. No duplex message handler is set, and
// the second pass follows all the same.
TEST_F(FileGroupTest, ManualDuplexIsTwoDocumentsOverTheWholeNumbering)
{
    WriteStandardGroup();
    Info.ManualDuplex = true;
    std::vector<uint32_t> ids;
    Info.OnJobCreated = [&ids](uint32_t id) { ids.push_back(id); };
    TFileGroup(Info.FilePath(), Printer, Info).Print();
    // Both passes report 7 because this printer uses the same id for each document; two entries
    // show that each pass made its own report.
    EXPECT_EQ(ids, (std::vector<uint32_t> { 7, 7 }));
    // 6, 4, 2 in the first document, 1, 3, 5 in the second.
    EXPECT_EQ(Sheets(Printer), (std::vector<std::string> { "image", "text1", "pdf2", "pdf1", "pdf3", "text2" }));
    EXPECT_EQ(std::count(Printer.Log.begin(), Printer.Log.end(), "EndDoc"), 2);
    // The members were asked for no job id, the group's came from its documents.
    EXPECT_EQ(Printer.JobLookups, 0);
}

TEST_F(FileGroupTest, MembersGetEmptyDescriptorsOfTheirType)
{
    WriteStandardGroup();
    // Through the document-type registry, as a job's descriptor makes it.
    const std::unique_ptr<TFileBase> file = Info.CreateFile(Printer);
    // A cast to a reference throws std::bad_cast if the registry made another type, so the lines
    // below can rely on a group.
    auto& group = dynamic_cast<TFileGroup&>(*file);
    ASSERT_EQ(group.MemberCount(), 3u);
    EXPECT_TRUE(dynamic_cast<TFileWTXT*>(&group.Member(1)));
    auto* pdf = dynamic_cast<TJobFilePDFInfo*>(&group.Member(0).JobFileInfo);
    auto* text = dynamic_cast<TJobFileTXTInfo*>(&group.Member(1).JobFileInfo);
    // Stops the test here if either cast gave null, since both pointers are dereferenced below.
    ASSERT_TRUE(pdf && text);
    EXPECT_TRUE(dynamic_cast<TJobFileImageInfo*>(&group.Member(2).JobFileInfo));
    EXPECT_EQ(pdf->Sizing, 0);
    EXPECT_FALSE(pdf->Grayscale);
    EXPECT_TRUE(text->FontName.empty());
    EXPECT_EQ(text->MarginLeft, 0);
    EXPECT_EQ(text->Alignment, 0);
    EXPECT_EQ(group.Member(1).FilePath, group.MemberFolder() + "/b.txt");
    // The members have no custom paper of their own either.
    EXPECT_FALSE(group.Member(0).CustomPaperSize);
}

TEST_F(FileGroupTest, TypeOneKeepsPicturesAndLeavesOtherFilesOut)
{
    WriteGroup(R"([{"file_name":"notes.bin","file_type":1},{"file_name":"a.pdf","file_type":5},)"
               R"({"file_name":"c.png","file_type":1}])",
        { { "notes.bin", "not a picture" }, { "a.pdf", m_group.Bytes("a.pdf") }, { "c.png", m_group.Bytes("c.png") } });
    TFileGroup group(Info.FilePath(), Printer, Info);
    // The file that is no picture is left out without an error, though the metadata lists it.
    EXPECT_EQ(group.MemberCount(), 2u);
    EXPECT_EQ(group.GetPageCount(), 4); // the numbering goes on without the left-out file
    // Page 4 being the picture confirms that it follows directly on the PDF's three pages.
    group.PrintPages({ "4" });
    EXPECT_EQ(Sheets(Printer), (std::vector<std::string> { "image" }));
}

TEST_F(FileGroupTest, OnlyTheMetadataAndTheListedEntriesAreWritten)
{
    // The backslash in the listed name acts as a folder separator: the entry lands in docs/a.pdf.
    // The unlisted docs/b.txt stays out even though its folder gets created.
    WriteGroup(R"([{"file_name":"docs\\a.pdf","file_type":5}])",
        { { "docs\\a.pdf", m_group.Bytes("a.pdf") }, { "extra.txt", "unlisted" }, { "../escape.txt", "outside" },
            { "docs/b.txt", "x" } });
    TFileGroup group(Info.FilePath(), Printer, Info);
    EXPECT_EQ(FilesIn(group.MemberFolder()), (std::vector<std::string> { "docs", "docs/a.pdf", "metadata.json" }));
    EXPECT_FALSE(std::filesystem::exists(Folder / "escape.txt"));
    EXPECT_EQ(group.GetPageCount(), 3);
}

// The checks run in a fixed order: first the metadata's form, then whether the member is there,
// then whether its type may be in a group. The last case, an absent Word file, shows this by
// reporting that it was not found.
TEST_F(FileGroupTest, ErrorTextsAsTheyStand)
{
    const std::string folder = Folder / "batch_files";
    const struct {
        const char* name;
        std::string metadata;
        std::vector<TZipEntry> entries;
        std::string error;
    } cases[] = {
        { "no metadata", "", { { "a.pdf", "x" } }, "Corrupted File range. Metadata file missing" },
        { "no file_type", R"([{"file_name":"a.pdf"}])", { { "a.pdf", "x" } },
            "Corrupted File range. Metadata corrupt" },
        { "no file_name", R"([{"file_type":5}])", {}, "Corrupted File range. Metadata corrupt" },
        { "a number for an object", "[5]", {}, "Corrupted File range. Metadata corrupt" },
        { "a name that is no text", R"([{"file_name":5,"file_type":5}])", {},
            "Corrupted File range. Metadata corrupt" },
        { "no array", R"({"file_name":"a.pdf","file_type":5})", { { "a.pdf", "x" } },
            "Corrupted File range. Metadata corrupt" },
        { "missing member", R"([{"file_name":"gone.pdf","file_type":5}])", {},
            "Corrupted file range. " + folder + "/gone.pdf not found" },
        { "a name leaving the folder", R"([{"file_name":"../up.pdf","file_type":5}])", { { "../up.pdf", "x" } },
            "Corrupted file range. " + folder + "/../up.pdf not found" },
        { "Word in a group", R"([{"file_name":"a.doc","file_type":3}])", { { "a.doc", "x" } },
            "Invalid File Range. File " + folder + "/a.doc not supported" },
        { "missing before unsupported", R"([{"file_name":"gone.doc","file_type":3}])", {},
            "Corrupted file range. " + folder + "/gone.doc not found" },
    };
    for (const auto& c : cases) {
        WriteGroup(c.metadata, c.entries);
        EXPECT_EQ(ErrorOfGroup(), c.error) << c.name;
        // A build that failed may have made the folder already, and the next one would then stop
        // with a different error.
        std::filesystem::remove_all(folder);
    }
    // The listed name pointed here, one level above the group's folder.
    EXPECT_FALSE(std::filesystem::exists(Folder / "up.pdf"));

    // The input is also cut short, but the depth limit is met first, so that is the error
    // reported. With only four brackets, below, the parser reaches the end of the text at column
    // 5.
    WriteGroup("[[[[" + std::string(1000, '['), {});
    EXPECT_EQ(ErrorOfGroup(), "Invalid ClientPrintJob: JSON data is invalid: JSON nested deeper than 64 levels");
    std::filesystem::remove_all(folder);
    WriteGroup("[[[[", {});
    EXPECT_EQ(ErrorOfGroup(),
        "Invalid ClientPrintJob: JSON data is invalid: parse error at line 1, column 5: syntax error while parsing "
        "value - unexpected end of input; expected '[', '{', or a literal");
    std::filesystem::remove_all(folder);

    std::ofstream(Info.FilePath(), std::ios::trunc) << "no archive";
    // Only the type is checked here, not the text.
    EXPECT_THROW(TFileGroup(Info.FilePath(), Printer, Info), std::runtime_error);
}

// One member listed over and over: each is a document of its own, so the list is bounded.
TEST_F(FileGroupTest, AGroupListsAtMostTenThousandMembers)
{
    // The limit itself must pass and one more must fail; the third count goes far beyond both.
    for (const size_t count : { kMaxJobEntries, kMaxJobEntries + 1, size_t(400000) }) {
        SCOPED_TRACE(count);
        std::string metadata = "[";
        for (size_t i = 0; i < count; ++i)
            metadata += std::string(i ? "," : "") + R"({"file_name":"a.txt","file_type":6})";
        // The archive holds the entry once, however often the metadata lists it, so the count is
        // of list entries and not of files.
        WriteGroup(metadata + "]", { { "a.txt", "text" } });
        if (count <= kMaxJobEntries) {
            TFileGroup group(Info.FilePath(), Printer, Info);
            EXPECT_EQ(group.MemberCount(), count);
        } else {
            EXPECT_EQ(ErrorOfGroup(), "Corrupted File range. Metadata lists more than 10000 files");
        }
        std::filesystem::remove_all(Folder / "batch_files");
    }
}

// The page limit is shared by the PDF members of a job: 5000 + 5000 uses it up exactly, while 5000
// + 5001 fails at the second file. Text pages do not count towards it, so the accepted group has
// 10001 pages.
TEST_F(FileGroupTest, PdfMembersOfMoreThanTheJobsPagesFailTheGroupBeforeAnythingIsDrawn)
{
    const std::string half = m_scratch.Path() + "/half.pdf", more = m_scratch.Path() + "/more.pdf";
    WriteBlankPdf(half, 5000);
    WriteBlankPdf(more, 5001);
    const std::string metadata
        = R"([{"file_name":"a.pdf","file_type":5},{"file_name":"t.txt","file_type":6},{"file_name":"b.pdf","file_type":5}])";
    const struct {
        std::string second;
        const char* error;
    } cases[] = {
        { ReadText(half), "" },
        { ReadText(more),
            "Could not open the PDF file \"b.pdf\": it has 5001 pages, more than the 5000 left of the 10000 that "
            "the PDF documents of a job may have" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case needs a fresh budget: the first one spends all 10000 pages, and with the same
        // object the second would already fail at a.pdf.
        Info.PdfPages = std::make_shared<TPdfPageBudget>();
        WriteGroup(metadata, { { "a.pdf", ReadText(half) }, { "t.txt", "text" }, { "b.pdf", c.second } });
        if (*c.error) {
            EXPECT_EQ(ErrorOfGroup(), c.error);
        } else {
            TFileGroup group(Info.FilePath(), Printer, Info);
            EXPECT_EQ(group.GetPageCount(), 10001);
        }
        EXPECT_EQ(Printer.Recorder().Pages, 0) << "nothing drawn";
        std::filesystem::remove_all(Folder / "batch_files");
    }
}

// Both names are cut at their first dot and lead to the same batch_files, which the first group
// still holds.
TEST_F(FileGroupTest, ASecondGroupOfTheSameBaseNameCannotMakeItsFolder)
{
    WriteStandardGroup();
    TFileGroup first(Info.FilePath(), Printer, Info);
    Info.FileName = "batch.final.zip";
    std::filesystem::copy_file(Folder / "batch.zip", Info.FilePath());
    EXPECT_EQ(ErrorOfGroup(), "Could not create the group file folder");
}

TEST_F(FileGroupTest, AMemberFailureStillEndsTheDocument)
{
    WriteGroup(R"([{"file_name":"a.pdf","file_type":5},{"file_name":"broken.png","file_type":0}])",
        { { "a.pdf", m_group.Bytes("a.pdf") }, { "broken.png", "no picture at all" } });
    // The broken picture does not stop the group from being built; it is loaded only when its page
    // is printed.
    TFileGroup group(Info.FilePath(), Printer, Info);
    try {
        // Page 4 is the picture, as the PDF takes up pages 1 to 3.
        group.PrintPages({ "1", "4" });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not load image file.");
    }
    EXPECT_FALSE(Printer.Printing());
    // Page 1 was drawn before the failure, so the document is ended and not aborted. The sheet
    // already started for the picture stays blank.
    EXPECT_EQ(Printer.Log.back(), "EndDoc");
    EXPECT_EQ(Sheets(Printer), (std::vector<std::string> { "pdf1", "" }));
}

TEST_F(FileGroupTest, PagesOutsideTheGroupAreRefused)
{
    WriteStandardGroup();
    TFileGroup group(Info.FilePath(), Printer, Info);
    for (const char* page : { "7", "0" }) {
        // The same group is used for both pages, which also shows that a refused call leaves no
        // open document behind for the next one.
        EXPECT_THROW(group.PrintPages({ page }), std::runtime_error) << page;
        EXPECT_FALSE(Printer.Printing());
    }
}

// Runs the same check over four document types: if the very first page fails, the begun document
// must be aborted, since ending it would send an empty job. The group's second page could be
// printed, but the failure of the first stops the run.
TEST(DrawnDocumentFailures, ADocumentThatFailedBeforeAnythingWasDrawnIsAbortedInEveryType)
{
    EnsureGuiApplication();
    TempFolder folder;
    WriteUnloadableTif(folder / "bad.tif");
    WriteTestPdf(folder / "one.pdf", { { 612, 792 } });
    std::ofstream(folder / "notes.txt") << "a line\n";
    WriteZip(folder / "group.zip",
        { { "metadata.json", R"([{"file_name":"bad.tif","file_type":8},{"file_name":"one.pdf","file_type":5}])" },
            { "bad.tif", ReadText(folder / "bad.tif") }, { "one.pdf", ReadText(folder / "one.pdf") } });
    // Takes the new descriptor over, points it at the test's folder and hands it back, so that the
    // table below can own it.
    const auto descriptor = [&](std::unique_ptr<TJobFileInfo> info, const std::string& name) {
        info->Folder = folder.Path();
        info->FileName = name;
        return info;
    };
    const struct {
        const char* what;
        std::unique_ptr<TJobFileInfo> info;
        std::vector<std::string> pages;
        const char* error;
    } cases[] = {
        { "a TIF whose first frame cannot be loaded", descriptor(std::make_unique<TJobFileTIFInfo>(), "bad.tif"),
            { "1" }, "Could not load TIF file." },
        { "a PDF page entry that is no number", descriptor(std::make_unique<TJobFilePDFInfo>(), "one.pdf"), { "x" },
            "'x' is not a valid integer value" },
        { "a text page entry that is no number", descriptor(std::make_unique<TJobFileTXTInfo>(), "notes.txt"), { "x" },
            "'x' is not a valid integer value" },
        { "a group whose first member fails", descriptor(std::make_unique<TJobFileGroupInfo>(), "group.zip"),
            { "1", "2" }, "Could not load TIF file." },
    };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        auto document = c.info->CreateFile(printer);
        try {
            document->PrintPages(c.pages);
            ADD_FAILURE() << c.what << ": printed";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
        std::vector<std::string> steps;
        // Orientation steps are left out, so the comparison covers only how the document begins
        // and ends.
        std::copy_if(printer.Log.begin(), printer.Log.end(), std::back_inserter(steps),
            [](const std::string& step) { return step.find("orientation") == std::string::npos; });
        EXPECT_EQ(steps, (std::vector<std::string> { "BeginDoc", "Abort" })) << c.what;
        EXPECT_TRUE(printer.Recorder().Drawings.empty() && printer.Recorder().Texts.empty()) << c.what;
        EXPECT_FALSE(printer.Printing()) << c.what;
    }
}

} // namespace
} // namespace pb::test
