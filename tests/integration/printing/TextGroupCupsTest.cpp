// Text documents and file groups on a private cupsd: a text keeps its words as text in the font
// it asked for (embedded, not drawn as pictures) and its colour; a group of a PDF, a text and a
// picture prints as one job whose sheets follow the group's page list run by run, two jobs under
// manual duplex; an entry that the group's list does not name is never written, however large.

#include "DrawnDocumentsCups.h"
#include "PdfRendering.h"
#include "TestGroups.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/FileWTXT.h"
#include "printing/documents/JobFileInfos.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

class TextGroupCupsTest : public TDrawnDocumentsCupsTest {
protected:
    std::string Spooled(uint32_t id)
    {
        return TDrawnDocumentsCupsTest::Spooled(id, "spooled" + std::to_string(id) + ".pdf");
    }
    /// Writes the standard group, with extra entries after its own, as "group.zip" in a job folder
    /// of its own; returns the group's descriptor.
    std::unique_ptr<TJobFileGroupInfo> WriteGroup(std::vector<TZipEntry> extra = {})
    {
        m_group = MakeStandardGroup(Printer, Folder.Path());
        std::vector<TZipEntry> entries = m_group.entries;
        entries.insert(entries.end(), extra.begin(), extra.end());
        auto info = std::make_unique<TJobFileGroupInfo>();
        info->Folder = Folder.Path() + "/job" + std::to_string(++m_jobs);
        info->FileName = "group.zip";
        std::filesystem::create_directory(info->Folder);
        WriteZip(info->FilePath(), entries);
        return info;
    }
    /// What each sheet of a spooled group shows: "pdf<n>", "text1" or "text2" by its first line,
    /// "image" for a sheet without text and with the picture's red quarter, else "" (blank).
    std::vector<std::string> Sheets(const std::string& pdf)
    {
        std::vector<std::string> sheets;
        const int count = PdfPageCount(pdf);
        for (int page = 1; page <= count; ++page) {
            const std::string text = PdfPageText(pdf, page);
            const std::string first = text.substr(0, text.find('\n'));
            if (first.rfind("Sample page ", 0) == 0) {
                sheets.push_back("pdf" + first.substr(12));
            } else if (!m_group.TextPageOf(first).empty()) {
                sheets.push_back(m_group.TextPageOf(first));
            } else if (first.find_first_not_of(" \f") == std::string::npos) {
                const QImage sheet = RenderPdfPage(pdf, page, 50, Folder / ("sheet" + std::to_string(page)));
                sheets.push_back(RedBox(sheet).isNull() ? "" : "image");
            } else {
                sheets.push_back("?" + first);
            }
        }
        return sheets;
    }

    TStandardGroup m_group;
    int m_jobs = 0;
};

TEST_F(TextGroupCupsTest, TextStaysTextInTheChosenFontAndColour)
{
    const struct {
        const char* fontName;
        const char* embedded; // as pdffonts names it
    } cases[] = { { "Liberation Serif", "LiberationSerif-Bold" }, { "Arial", "LiberationSans-Bold" } };
    for (const auto& c : cases) {
        TJobFileTXTInfo info;
        info.Folder = Folder.Path();
        info.FileName = "letter.txt";
        info.FontName = c.fontName;
        info.FontSize = 28;
        info.Bold = true;
        info.Color = "#FF0000";
        info.MarginLeft = info.MarginTop = info.MarginRight = info.MarginBottom = 1;
        info.Alignment = 3;
        std::ofstream(info.FilePath()) << "Quarterly figures are in, and they are well above what the plan "
                                          "foresaw for the whole of the year.\n\nSecond paragraph.";
        TFileWTXT file(info.FilePath(), Printer, info);
        const std::string spooled = Spooled(file.PrintPages({ "1" }));

        const TProcessResult fonts = RunProcess({ "pdffonts", spooled });
        ASSERT_EQ(fonts.exitStatus, 0) << fonts.output;
        // Embedded as a TrueType font, not as Type 3 glyph drawings.
        const std::size_t line = fonts.output.find(c.embedded);
        ASSERT_NE(line, std::string::npos) << fonts.output;
        EXPECT_EQ(fonts.output.compare(line + 37, 12, "CID TrueType"), 0) << fonts.output;
        EXPECT_EQ(fonts.output.find("Type 3"), std::string::npos) << fonts.output;
        const std::string text = PdfPageText(spooled, 1);
        EXPECT_NE(text.find("Quarterly"), std::string::npos) << text;
        EXPECT_NE(text.find("Second paragraph."), std::string::npos) << text;
        const TProcessResult images = RunProcess({ "pdfimages", "-list", spooled });
        EXPECT_EQ(std::count(images.output.begin(), images.output.end(), '\n'), 2) << images.output; // none
        // Red letters from one inch below the top and one inch in.
        const QImage sheet = RenderPdfPage(spooled, 1, 72, Folder / "letter");
        const QRect red = RedBox(sheet);
        ASSERT_FALSE(red.isNull());
        const TRect work = Printer.PaperSize().PaperRect().WorkRect;
        const double k = 72.0 / Printer.XDPI();
        EXPECT_GE(red.left(), (work.Left + Printer.XDPI()) * k - 2);
        EXPECT_GE(red.top(), (work.Top + Printer.YDPI()) * k - 2);
        EXPECT_LT(red.top(), (work.Top + Printer.YDPI()) * k + 40);
    }
}

TEST_F(TextGroupCupsTest, GroupPagesPrintAsOneJobRunByRun)
{
    for (const TGroupRunCase& c : StandardGroupRuns()) {
        const auto info = WriteGroup();
        TFileGroup group(info->FilePath(), Printer, *info);
        ASSERT_EQ(group.GetPageCount(), 6);
        EXPECT_EQ(Sheets(Spooled(group.PrintPages(c.pages))), c.sheets) << c.pages.size();
    }
}

TEST_F(TextGroupCupsTest, ManualDuplexOverTheGroupIsTwoJobs)
{
    const auto info = WriteGroup();
    info->ManualDuplex = true;
    std::vector<uint32_t> ids;
    info->OnJobCreated = [&ids](uint32_t id) { ids.push_back(id); };
    int prompts = 0;
    info->OnDuplexMessage = [&prompts](const std::string&) { ++prompts; };
    TFileGroup(info->FilePath(), Printer, *info).Print();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(Sheets(Spooled(ids[0])), (std::vector<std::string> { "image", "text1", "pdf2" })); // 6, 4, 2
    EXPECT_EQ(Sheets(Spooled(ids[1])), (std::vector<std::string> { "pdf1", "pdf3", "text2" })); // 1, 3, 5
}

TEST_F(TextGroupCupsTest, AnUnlistedGigabyteEntryIsNeverWritten)
{
    const uint64_t gigabyte = uint64_t(1) << 30;
    const auto info = WriteGroup({ { "huge.bin", {}, false, ZIP_CM_DEFLATE, gigabyte } });
    struct stat archive { };
    ASSERT_EQ(::stat(info->FilePath().c_str(), &archive), 0);
    EXPECT_LT(archive.st_size, 16 << 20) << "the entry is deflated zeros";
    RecordProperty("archive_bytes", std::to_string(archive.st_size));

    const auto start = std::chrono::steady_clock::now();
    TFileGroup group(info->FilePath(), Printer, *info);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("group_open_ms", std::to_string(ms));
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(group.MemberFolder()))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string> { "a.pdf", "b.txt", "c.png", "metadata.json" }));
    EXPECT_EQ(Sheets(Spooled(group.PrintPages({ "1", "6" }))), (std::vector<std::string> { "pdf1", "image" }));
}

} // namespace
