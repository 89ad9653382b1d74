/*
 * Writes small PDFs to a temporary folder, prints them through TFileWPDF and compares the recorded
 * drawings with expected rectangles in printer pixels. Options travel in the job info and must be
 * set before the file object is constructed, while CustomPaperSize and FromSheetCorner are set on
 * the object before PrintPages. Page limits, passwords and damage are checked by construction
 * alone, without printing. Printer.Log shows how a document was begun and ended, and Recorder()
 * holds the pages drawn, so tests that print twice on one printer clear the log in between.
 */
#include "printing/documents/FileWPDF.h"

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "TestPdfs.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pb::test {
namespace {

// Sizes are in points, 72 to the inch: Letter is 8.5 x 11 inches, thus 5100 x 6600 pixels at the
// 600 dpi of the test printer, and 4 x 6 inches are 2400 x 3600.
constexpr TPdfPageSpec kLetter { 612, 792 }, kLetterWide { 792, 612 }, kSquare { 500, 500 }, k4x6 { 288, 432 };

class FileWPDFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        Info.Folder = Folder.Path();
        Info.FileName = "doc.pdf";
    }
    // Writes the pages to the path in Info and opens them. The file stays on disk, so a test can
    // open the same document again with other options or another printer.
    std::unique_ptr<TFileWPDF> Open(const std::vector<TPdfPageSpec>& pages)
    {
        WriteTestPdf(Info.FilePath(), pages);
        return std::make_unique<TFileWPDF>(Info.FilePath(), Printer, Info);
    }
    std::vector<int> Rotations()
    {
        std::vector<int> r;
        for (const TDrawing& d : Printer.Recorder().Drawings)
            r.push_back(d.rotation);
        return r;
    }

    TempFolder Folder;
    TPlacementPrinter Printer; // 600 dpi, printable 4800 x 6814 at (80, 101)
    TJobFilePDFInfo Info;
};

TEST_F(FileWPDFTest, AutoRotateTurnsWidePagesOnly)
{
    Info.AutoRotate = true;
    auto file = Open({ kLetter, kLetterWide, kLetter, kSquare });
    EXPECT_EQ(file->PrintPages({ "1", "2", "3", "4" }), 7u);
    // Rotation 3 turns the 792 x 612 page upright. The square page stays at 0, since its width
    // must exceed its height to count as wide.
    EXPECT_EQ(Rotations(), (std::vector<int> { 0, 3, 0, 0 }));
    EXPECT_EQ(Printer.Recorder().Pages, 4); // a new page between each two, none after the last
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" }));
}

TEST_F(FileWPDFTest, AGivenRotationWinsOverAutoRotate)
{
    Info.AutoRotate = true;
    Info.Rotation = 2;
    auto file = Open({ kLetter, kLetterWide });
    file->PrintPages({ "1", "2" });
    // The second page is wide and would get 3 from auto-rotation, but the given 2 applies to both
    // pages.
    EXPECT_EQ(Rotations(), (std::vector<int> { 2, 2 }));
}

TEST_F(FileWPDFTest, PlacementTable)
{
    const struct {
        const char* name;
        TPdfPageSpec page;
        uint8_t rotation;
        int32_t sizing;
        bool autoCenter;
        const char* custom;
        // Left, top, right and bottom, relative to the printable area's corner. Fitting Letter
        // scales it by 4800 / 5100, the smaller of the two ratios, to a height of 6212; centring
        // gives a top of (6814 - 6212) / 2 = 301 and a bottom of 6513. On the custom paper the
        // area of 2400 x 3600 starts at (4800 - 2400) / 2 = 1200, and the page fitted into it is
        // 3106 high, so its top is (3600 - 3106) / 2 = 247.
        TRect expected;
    } cases[] = {
        { "fit Letter on A4", kLetter, 0, 1, false, nullptr, { 0, 301, 4800, 6513 } },
        // 1552.5 rounds to the even 1552.
        { "fit fits the page's height into the width when turned", kLetter, 1, 1, false, nullptr,
            { 0, 1552, 4800, 5261 } },
        { "actual size at the printable origin, cut off beyond it", kLetter, 0, 0, false, nullptr,
            { 0, 0, 5100, 6600 } },
        { "actual size turned", kLetter, 3, 0, false, nullptr, { 0, 0, 6600, 5100 } },
        { "actual size centred", k4x6, 0, 0, true, nullptr, { 1200, 1607, 3600, 5207 } },
        { "actual size not centred", k4x6, 0, 0, false, nullptr, { 0, 0, 2400, 3600 } },
        { "fit on custom 4 x 6 in", kLetter, 0, 1, false, "Custom.4x6in", { 1200, 247, 3600, 3353 } },
        { "actual size on custom 4 x 6 in", { 144, 216 }, 0, 0, false, "Custom.4x6in", { 1200, 0, 2400, 1800 } },
        // A page as large as the custom area counts as filling the area: moved by the printable
        // area's corner (80, 101), as for a page as large as the printable area.
        { "a page as large as the custom area", k4x6, 0, 0, false, "Custom.4x6in", { 1120, -101, 3520, 3499 } },
    };
    for (const auto& c : cases) {
        // A new printer for each case keeps the drawings of earlier cases out of the count and of
        // index 0.
        TPlacementPrinter printer;
        TJobFilePDFInfo info;
        info.Folder = Folder.Path();
        info.FileName = "table.pdf";
        info.Rotation = c.rotation;
        info.Sizing = c.sizing;
        info.AutoCenter = c.autoCenter;
        WriteTestPdf(info.FilePath(), { c.page });
        TFileWPDF file(info.FilePath(), printer, info);
        // Without a custom paper the pointer stays unset and the placement uses the printable
        // area.
        if (c.custom)
            file.CustomPaperSize = std::make_unique<TCustomPaperSize>(c.custom);
        EXPECT_EQ(file.PrintPages({ "1" }), 7u) << c.name;
        // Stops the test here if nothing was drawn, because the next lines index the first
        // drawing.
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rect, c.expected) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rotation, c.rotation) << c.name;
    }
}

TEST_F(FileWPDFTest, PagesAreMeasuredByTheirCropBoxAsTurnedByTheirRotate)
{
    // A Letter page whose crop box (520 x 680 points, 4333.3 x 5666.7 pixels) lies inside the
    // media box and holds a smaller trim box (380 x 510): what prints is the crop box.
    const QPDFObjectHandle::Rectangle media(0, 0, 612, 792), crop(40, 60, 560, 740), trim(100, 150, 480, 660);
    const struct {
        const char* name;
        TPdfPageBoxes boxes;
        int32_t sizing;
        bool autoRotate;
        TRect expected;
        // The turn added when printing, apart from the page's own /Rotate: a page with /Rotate 90
        // is already shown wide and keeps 0 unless auto-rotation adds 3.
        int rotation;
    } cases[] = {
        { "actual size", { media, crop, trim, 0 }, 0, false, { 0, 0, 4333, 5667 }, 0 },
        { "/Rotate 90 shows the crop box wide", { media, crop, trim, 90 }, 0, false, { 0, 0, 5667, 4333 }, 0 },
        { "auto-rotate judges the page as shown", { media, crop, trim, 90 }, 0, true, { 0, 0, 4333, 5667 }, 3 },
        // Scaled by 4800 / 4333.3: 6276.9 high, centred at (6814 - 6277) / 2 = 268.5, to the even 268.
        { "fit", { media, crop, trim, 0 }, 1, false, { 0, 268, 4800, 6545 }, 0 },
        { "without a crop box the media box", { media, {}, trim, 0 }, 0, false, { 0, 0, 5100, 6600 }, 0 },
        { "a crop box beyond the media box is cut to it", { media, { -100, -100, 700, 900 }, trim, 0 }, 0, false,
            { 0, 0, 5100, 6600 }, 0 },
    };
    // One plain page serves as the source; SetPageBoxes derives the document of each case from it.
    WriteTestPdf(Folder / "letter.pdf", { kLetter });
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        // Info is shared by all cases, so both options are assigned every time, or a value from
        // the previous case would carry over.
        Info.Sizing = c.sizing;
        Info.AutoRotate = c.autoRotate;
        SetPageBoxes(Folder / "letter.pdf", Info.FilePath(), c.boxes);
        TFileWPDF file(Info.FilePath(), printer, Info);
        file.PrintPages({ "1" });
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rect, c.expected) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rotation, c.rotation) << c.name;
    }
}

TEST_F(FileWPDFTest, APageAsLargeAsThePrintableAreaStartsAtTheSheetCorner)
{
    // A printable area of exactly 5100 x 6600, a Letter page at 600 dpi.
    Printer.Rect.WorkRect = { 50, 100, 5150, 6700 };
    auto file = Open({ kLetter });
    file->PrintPages({ "1" });
    ASSERT_EQ(Printer.Recorder().Drawings.size(), 1u);
    // The offset is the negated corner of the printable area, which puts the page's corner on the
    // sheet's corner. The right edge is 5100 - 50 = 5050 and the bottom 6600 - 100 = 6500.
    EXPECT_EQ(Printer.Recorder().Drawings[0].rect, (TRect { -50, -100, 5050, 6500 }));
    // With auto-centre the same (nothing is left to centre).
    TPlacementPrinter other;
    other.Rect.WorkRect = Printer.Rect.WorkRect;
    Info.AutoCenter = true;
    TFileWPDF again(Info.FilePath(), other, Info);
    again.PrintPages({ "1" });
    EXPECT_EQ(other.Recorder().Drawings.at(0).rect, (TRect { -50, -100, 5050, 6500 }));
}

TEST_F(FileWPDFTest, FromTheSheetCornerActualSizePagesKeepTheirPlaceOnTheSheet)
{
    // Printable area 4800 x 6814 at (80, 101): a Letter page of 5100 x 6600 is drawn from the
    // sheet's corner, so what the page holds lands where it would on a sheet without margins.
    auto file = Open({ kLetter });
    file->FromSheetCorner = true;
    file->PrintPages({ "1" });
    // Here the page differs in size from the printable area, so the shift by (80, 101) comes from
    // FromSheetCorner; without it the rectangle would start at 0, 0, as in the placement table.
    EXPECT_EQ(Printer.Recorder().Drawings.at(0).rect, (TRect { -80, -101, 5020, 6499 }));
    // Fitted pages (centred on the printable area) and custom papers (centred on the printable
    // width: (4800 - 2400) / 2) keep their own placement.
    struct Case {
        // In the second case Letter keeps its actual size although the custom area is only 2400
        // wide: it starts at 1200 and runs to 1200 + 5100 = 6300.
        int32_t sizing;
        const char* custom;
        TRect expected;
    } cases[] = { { 1, nullptr, TRect { 0, 301, 4800, 6513 } }, { 0, "Custom.4x6in", TRect { 1200, 0, 6300, 6600 } } };
    for (const Case& c : cases) {
        TPlacementPrinter printer;
        Info.Sizing = c.sizing;
        TFileWPDF other(Info.FilePath(), printer, Info);
        other.FromSheetCorner = true;
        if (c.custom)
            other.CustomPaperSize = std::make_unique<TCustomPaperSize>(c.custom);
        other.PrintPages({ "1" });
        // If nothing was drawn, at(0) throws and the test fails instead of reading past the end of
        // the list.
        EXPECT_EQ(printer.Recorder().Drawings.at(0).rect, c.expected) << c.sizing;
    }
}

TEST_F(FileWPDFTest, ListsEmptyOrInsideAnOpenDocument)
{
    auto file = Open({ kLetter, kLetter, kLetter });
    EXPECT_EQ(file->GetPageCount(), 3);
    // The document is begun before the list turns out to hold no page, so it has to be aborted,
    // and 0 is returned in place of a job id.
    EXPECT_EQ(file->PrintPages({}), 0u);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "Abort" }));
    Printer.Log.clear();
    Printer.BeginDoc();
    // Drops the entry of the test's own BeginDoc, so that an empty log afterwards proves that
    // PrintPages neither began nor ended a document.
    Printer.Log.clear();
    EXPECT_EQ(file->PrintPages({ "3", "1" }), 0u);
    EXPECT_TRUE(Printer.Log.empty());
    ASSERT_EQ(Printer.Recorder().Drawings.size(), 2u);
    // Entries count from 1 and pdfPage from 0. Pages are drawn in the order of the list, not of
    // the document.
    EXPECT_EQ(Printer.Recorder().Drawings[0].pdfPage, 2);
    EXPECT_EQ(Printer.Recorder().Drawings[1].pdfPage, 0);
    Printer.EndDoc();
}

TEST_F(FileWPDFTest, BadEntriesEndTheDocumentAndRaise)
{
    auto file = Open({ kLetter });
    // Page 1 is drawn before "x" is reached, so the document is ended and the drawn page kept,
    // while the exception still gets to the caller.
    EXPECT_THROW(file->PrintPages({ "1", "x" }), std::invalid_argument);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" }));
    Printer.Log.clear();
    // Nothing drawn before the failure: the document is aborted, not ended as a blank sheet.
    EXPECT_THROW(file->PrintPages({ "2" }), std::runtime_error);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "Abort" }));
    // After a failure the printer must not be left inside a document, or the next print would join
    // it instead of beginning its own.
    EXPECT_FALSE(Printer.Printing());
}

TEST_F(FileWPDFTest, DocumentsOfMoreThanTenThousandPagesAreRefused)
{
    // The page tree's own count is checked before the pages are read; a tree that claims fewer
    // pages than it holds is caught by the pages found.
    const struct {
        // The number of pages really written, against the count the page tree claims. With 1 and
        // 20000 the message names the claimed count, with 10001 and 3 the count found.
        int pages;
        long long claimed;
        const char* error;
    } cases[] = {
        { 10000, -1, "" },
        { 10001, -1, "it has 10001 pages, more than the 10000 a document may have" },
        { 1, 20000, "it has 20000 pages, more than the 10000 a document may have" },
        { 10001, 3, "it has 10001 pages, more than the 10000 a document may have" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        WriteBlankPdf(Info.FilePath(), c.pages, c.claimed);
        try {
            EXPECT_EQ(TFileWPDF(Info.FilePath(), Printer, Info).GetPageCount(), c.pages);
            // Reached when opening succeeded, so a case that expects an error fails here; an
            // unexpected error fails in the comparison below.
            EXPECT_STREQ(c.error, "");
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Could not open the PDF file \"doc.pdf\": " + std::string(c.error));
        }
    }
}

TEST_F(FileWPDFTest, ThePdfDocumentsOfAJobShareTenThousandPages)
{
    // The documents are opened in turn for one job; the last one named fails when error is set,
    // before any of its pages is read.
    const struct {
        std::vector<int> documents;
        const char* error;
    } cases[] = {
        { { 10000 }, "" },
        { { 5000, 5000 }, "" },
        { { 5000, 5001 },
            "it has 5001 pages, more than the 5000 left of the 10000 that the PDF documents of a job may have" },
        { { 9999, 1, 1 },
            "it has 1 pages, more than the 0 left of the 10000 that the PDF documents of a job may have" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.documents.size());
        // A new budget for each case, as the one before may be used up. It is shared through Info
        // by the documents opened in the inner loop: after 5000 pages, 5000 are left, and a
        // document of 5001 is refused.
        Info.PdfPages = std::make_shared<TPdfPageBudget>();
        for (std::size_t i = 0; i < c.documents.size(); ++i) {
            WriteBlankPdf(Info.FilePath(), c.documents[i]);
            // The earlier documents of a case must open, since they are what uses up the budget.
            const bool refused = i + 1 == c.documents.size() && *c.error;
            try {
                EXPECT_EQ(TFileWPDF(Info.FilePath(), Printer, Info).GetPageCount(), c.documents[i]);
                EXPECT_FALSE(refused);
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(refused) << e.what();
                EXPECT_EQ(e.what(), "Could not open the PDF file \"doc.pdf\": " + std::string(c.error));
            }
        }
    }
}

TEST_F(FileWPDFTest, PasswordsAndDamagedFiles)
{
    WriteTestPdf(Folder / "plain.pdf", { kLetter });
    EncryptPdf(Folder / "plain.pdf", Info.FilePath(), "right");
    std::vector<std::string> asked;
    Info.Password = "sealed";
    // Info carries the password in sealed form, and the callback turns it into the one that opens
    // the file. The list proves that it was asked once, with the stored value.
    Info.OnDecryptPassword = [&](const std::string& sealed) {
        asked.push_back(sealed);
        return std::string("right");
    };
    EXPECT_EQ(TFileWPDF(Info.FilePath(), Printer, Info).GetPageCount(), 1);
    EXPECT_EQ(asked, (std::vector<std::string> { "sealed" }));

    // Constructs the file without printing, which is enough to check the password and the
    // structure. An empty string means that it opened.
    const auto errorOf = [&](TJobFilePDFInfo& info) {
        try {
            TFileWPDF file(info.FilePath(), Printer, info);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    TJobFilePDFInfo wrong;
    wrong.Folder = Folder.Path();
    wrong.FileName = "doc.pdf";
    wrong.Password = "sealed";
    wrong.OnDecryptPassword = [](const std::string&) { return std::string("wrong-guess"); };
    const std::string error = errorOf(wrong);
    EXPECT_EQ(error, "Could not open the PDF file \"doc.pdf\": the password is wrong");
    // The password that was tried must not show up in the error text.
    EXPECT_EQ(error.find("wrong-guess"), std::string::npos);
    // An encrypted file with no password given is reported in the same words as one with a wrong
    // password.
    wrong.Password.clear();
    EXPECT_EQ(errorOf(wrong), "Could not open the PDF file \"doc.pdf\": the password is wrong");

    // The first line looks like a PDF but no objects follow, so the contents have to be judged,
    // not just the header.
    std::ofstream(Folder / "broken.pdf") << "%PDF-1.4\nnot really\n";
    wrong.FileName = "broken.pdf";
    EXPECT_EQ(
        errorOf(wrong).rfind("Could not open the PDF file \"broken.pdf\": the file is damaged or not a PDF", 0), 0u);
    // None of the attempts above, failed or not, may have begun a document on the printer.
    EXPECT_TRUE(Printer.Log.empty());
}

} // namespace
} // namespace pb::test
