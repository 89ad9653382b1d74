// PDF documents on a private cupsd: the spooled document keeps the source's text as text and
// holds no picture; rendered, a red rectangle of a source page lands where the placement rules
// put it (fit, actual size, rotation, custom paper, a page's crop box and /Rotate); encrypted files with the right and
// the wrong password; annotations printed by their print appearances only when asked; manual duplex as two jobs with
// the prompt between them.

#include "DrawnDocumentsCups.h"
#include "PdfRendering.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "platform/linux/Process.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/FileWTIF.h"
#include "printing/documents/JobFileInfos.h"
#include "prompts/ScriptedPrompter.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

// That found, a box on a sheet rendered at k times the printer's resolution, lies where expected
// (in printer pixels) puts it, each edge within one rendered pixel.
void ExpectBoxAt(const QRect& found, const QRectF& expected, double k, const std::string& name)
{
    EXPECT_NEAR(found.left(), expected.left() * k, 1) << name;
    EXPECT_NEAR(found.top(), expected.top() * k, 1) << name;
    EXPECT_NEAR(found.right() + 1, expected.right() * k, 1) << name;
    EXPECT_NEAR(found.bottom() + 1, expected.bottom() * k, 1) << name;
}

/// The numbers n of the "<text> n" lines of the PDF at path, page by page (0 for a page without).
std::vector<int> PageNumbersOf(const std::string& path, const std::string& text)
{
    std::vector<int> numbers;
    const int count = PdfPageCount(path);
    for (int page = 1; page <= count; ++page) {
        const std::string pageText = PdfPageText(path, page);
        const std::size_t at = pageText.find(text + " ");
        int n = 0;
        for (std::size_t i = at == std::string::npos ? pageText.size() : at + text.size() + 1;
             i < pageText.size() && std::isdigit(static_cast<unsigned char>(pageText[i])); ++i)
            n = n * 10 + (pageText[i] - '0');
        numbers.push_back(n);
    }
    return numbers;
}

QRect BlueBox(const QImage& image)
{
    return ColourBox(image, [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; });
}
QRect GreenBox(const QImage& image)
{
    return ColourBox(image, [](QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; });
}

class PdfDocumentsCupsTest : public TDrawnDocumentsCupsTest {
protected:
    void SetUp() override
    {
        TDrawnDocumentsCupsTest::SetUp();
        Info.Folder = Folder.Path();
        Info.FileName = "source.pdf";
    }
    /// Prints pages of the source with the descriptor as set; the spooled document's path.
    std::string PrintSource(const std::vector<std::string>& pages, const char* custom = nullptr)
    {
        TFileWPDF file(Info.FilePath(), Printer, Info);
        if (custom)
            file.CustomPaperSize = std::make_unique<TCustomPaperSize>(custom);
        const uint32_t id = file.PrintPages(pages);
        m_lastJob = static_cast<int>(id);
        return Spooled(id, "spooled" + std::to_string(++m_serial) + ".pdf");
    }
    /// The first sheet of the PDF at path rendered at dpi.
    QImage Render(const std::string& path, int dpi)
    {
        return RenderPdfPage(path, 1, dpi, Folder / ("render" + std::to_string(++m_serial)));
    }

    TJobFilePDFInfo Info;
    int m_serial = 0;
    int m_lastJob = 0;
};

TEST_F(PdfDocumentsCupsTest, TheSpooledDocumentKeepsTextAsTextAndHoldsNoPicture)
{
    WriteTestPdf(Info.FilePath(), { { 612, 792 }, { 612, 792 } }, "Quarterly figures");
    Info.Sizing = 1;
    const std::string spooled = PrintSource({ "1", "2" });
    const TProcessResult text = RunProcess({ "pdftotext", spooled, "-" });
    ASSERT_EQ(text.exitStatus, 0) << text.output;
    EXPECT_NE(text.output.find("Quarterly figures 1"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Quarterly figures 2"), std::string::npos) << text.output;
    const TProcessResult images = RunProcess({ "pdfimages", "-list", spooled });
    ASSERT_EQ(images.exitStatus, 0) << images.output;
    // Only the two heading lines: not one picture.
    EXPECT_EQ(std::count(images.output.begin(), images.output.end(), '\n'), 2) << images.output;
}

TEST_F(PdfDocumentsCupsTest, RedRectangleLandsOnItsPixelBox)
{
    // The fixture's red rectangle is the top-left quarter of a Letter page (306 x 396 points).
    WriteTestPdf(Info.FilePath(), { { 612, 792 } });
    const int32_t dpi = Printer.XDPI();
    ASSERT_EQ(dpi, Printer.YDPI());
    const TRect work = Printer.PaperSize().PaperRect().WorkRect;
    const double letterW = dpi * 8.5, letterH = dpi * 11.0;
    const double pageW = Printer.PageWidth(), pageH = Printer.PageHeight();
    struct Case {
        const char* name;
        int32_t sizing;
        uint8_t rotation;
        const char* custom;
        QRectF page; // where the whole source page goes, in printer pixels of the printable area
        bool turned;
    };
    const double fitScale = std::min(pageW / letterW, pageH / letterH);
    const double fitW = std::nearbyint(letterW * fitScale), fitH = std::nearbyint(letterH * fitScale);
    const double turnScale = std::min(pageW / letterH, pageH / letterW);
    const double turnW = std::nearbyint(letterH * turnScale), turnH = std::nearbyint(letterW * turnScale);
    const double cW = dpi * 4.0, cH = dpi * 6.0;
    const double cScale = std::min(cW / letterW, cH / letterH);
    const double cFitW = std::nearbyint(letterW * cScale), cFitH = std::nearbyint(letterH * cScale);
    const Case cases[] = {
        { "fit", 1, 0, nullptr,
            QRectF(std::nearbyint((pageW - fitW) / 2), std::nearbyint((pageH - fitH) / 2), fitW, fitH), false },
        { "actual size", 0, 0, nullptr, QRectF(0, 0, letterW, letterH), false },
        { "fit turned a quarter clockwise", 1, 1, nullptr,
            QRectF(std::nearbyint((pageW - turnW) / 2), std::nearbyint((pageH - turnH) / 2), turnW, turnH), true },
        { "fit on custom 4 x 6 in", 1, 0, "Custom.4x6in",
            QRectF(std::nearbyint((pageW - cFitW) / 2), std::nearbyint((cH - cFitH) / 2), cFitW, cFitH), false },
    };
    // Rendered at a quarter of 600 dpi (or the printer's own when lower) to keep the pictures small.
    const int renderDpi = dpi >= 600 ? 150 : dpi;
    const double k = double(renderDpi) / dpi;
    for (const Case& c : cases) {
        Info.Sizing = c.sizing;
        Info.Rotation = c.rotation;
        const QImage sheet = Render(PrintSource({ "1" }, c.custom), renderDpi);
        ASSERT_FALSE(sheet.isNull()) << c.name;
        // The red quarter: top-left of the page upright; turned clockwise it is the top right.
        QRectF red(c.page.left(), c.page.top(), c.page.width() / 2, c.page.height() / 2);
        if (c.turned)
            red.moveLeft(c.page.left() + c.page.width() / 2);
        red.translate(work.Left, work.Top);
        // Cut off where the printable area ends.
        red = red.intersected(QRectF(work.Left, work.Top, work.Right - work.Left, work.Bottom - work.Top));
        const QRect found = RedBox(sheet);
        ASSERT_FALSE(found.isNull()) << c.name;
        ExpectBoxAt(found, red, k, c.name);
    }
}

TEST_F(PdfDocumentsCupsTest, APageIsSizedPlacedAndCutByItsCropBoxAsTurnedByItsRotate)
{
    // A Letter page with its crop box (520 x 680 points at (40, 60)), trim box and media box all
    // different. The fixture's red rectangle covers the page's top-left quarter, x 0 to 306 and y
    // 396 to 792 from the bottom; the crop box shows x 40 to 306 and y 396 to 740 of it: 266 x 344
    // points at the crop box's top-left corner. Outside the crop box nothing of it may print.
    WriteTestPdf(Folder / "letter.pdf", { { 612, 792 } });
    const QPDFObjectHandle::Rectangle media(0, 0, 612, 792), crop(40, 60, 560, 740), trim(100, 150, 480, 660);
    const int32_t dpi = Printer.XDPI();
    ASSERT_EQ(dpi, Printer.YDPI());
    const TRect work = Printer.PaperSize().PaperRect().WorkRect;
    const double pageW = Printer.PageWidth(), pageH = Printer.PageHeight();
    const double px = dpi / 72.0;
    struct Case {
        const char* name;
        int rotate;
        int32_t sizing;
        QRectF page; // where the shown page goes, in printer pixels of the printable area
        QRectF red; // the red part within the shown page, in points
    };
    // Turned a quarter clockwise the page shows 680 x 520 points, the red part at its top right:
    // x 680 - 344 to 680, y 0 to 266.
    const double scale = std::min(pageW / (680 * px), pageH / (520 * px));
    const double fitW = std::nearbyint(680 * px * scale), fitH = std::nearbyint(520 * px * scale);
    const Case cases[] = {
        { "actual size", 0, 0, QRectF(0, 0, 520 * px, 680 * px), QRectF(0, 0, 266, 344) },
        { "/Rotate 90, fitted", 90, 1,
            QRectF(std::nearbyint((pageW - fitW) / 2), std::nearbyint((pageH - fitH) / 2), fitW, fitH),
            QRectF(336, 0, 344, 266) },
    };
    const int renderDpi = dpi >= 600 ? 150 : dpi;
    const double k = double(renderDpi) / dpi;
    for (const Case& c : cases) {
        SetPageBoxes(Folder / "letter.pdf", Info.FilePath(), { media, crop, trim, c.rotate });
        Info.Sizing = c.sizing;
        const QImage sheet = Render(PrintSource({ "1" }), renderDpi);
        ASSERT_FALSE(sheet.isNull()) << c.name;
        const double shownW = c.rotate == 0 ? 520 : 680;
        const double s = c.page.width() / shownW; // printer pixels per point of the shown page
        const QRectF red = QRectF(
            c.page.left() + c.red.left() * s, c.page.top() + c.red.top() * s, c.red.width() * s, c.red.height() * s)
                               .translated(work.Left, work.Top);
        const QRect found = RedBox(sheet);
        ASSERT_FALSE(found.isNull()) << c.name;
        ExpectBoxAt(found, red, k, c.name);
    }
}

TEST_F(PdfDocumentsCupsTest, PicturesAndTifFramesLandOnTheirPixelBoxes)
{
    const int32_t dpi = Printer.XDPI();
    const TRect work = Printer.PaperSize().PaperRect().WorkRect;
    const double pageW = Printer.PageWidth(), pageH = Printer.PageHeight();
    const int renderDpi = dpi >= 600 ? 150 : dpi;
    const double k = double(renderDpi) / dpi;
    const auto check = [&](uint32_t id, QRectF picture, const char* name) {
        ASSERT_GT(id, 0u) << name;
        const std::string spooled = Folder / (std::string(name) + ".pdf");
        std::ofstream(spooled, std::ios::binary) << Cups.SpooledDocument(static_cast<int>(id));
        const QRect found = RedBox(Render(spooled, renderDpi));
        const QRectF red = QRectF(picture.left(), picture.top(), picture.width() / 2, picture.height() / 2)
                               .translated(work.Left, work.Top);
        ASSERT_FALSE(found.isNull()) << name;
        ExpectBoxAt(found, red, k, name);
    };
    // A picture of 1000 x 500 pixels at 100 dpi, fitted to the printable width at the top left.
    {
        WritePicture(Folder / "photo.png", FIF_PNG, 1000, 500, 100, 100);
        TJobFileImageInfo info;
        info.Folder = Folder.Path();
        info.FileName = "photo.png";
        const double iw = std::nearbyint(1000.0 * dpi / (DotsPerMetre(100) / 100.0 * 2.54));
        const double ih = std::nearbyint(500.0 * dpi / (DotsPerMetre(100) / 100.0 * 2.54));
        const double scale = std::min(pageW / iw, pageH / ih);
        check(TFileImage(info.FilePath(), Printer, info).PrintAll(),
            QRectF(0, 0, std::nearbyint(iw * scale), std::nearbyint(ih * scale)), "picture");
    }
    // A TIF frame of 400 x 300 pixels at 100 dpi, actual size, centred.
    {
        TJobFileTIFInfo info;
        info.Folder = Folder.Path();
        info.FileName = "scan.tif";
        info.AutoCenter = true;
        WriteTif(info.FilePath(), { { 400, 300, 100 } });
        const double fw = std::nearbyint(400.0 * dpi / (DotsPerMetre(100) / 100.0 * 2.54));
        const double fh = std::nearbyint(300.0 * dpi / (DotsPerMetre(100) / 100.0 * 2.54));
        check(TFileWTIF(info.FilePath(), Printer, info).PrintPages({ "1" }),
            QRectF(std::nearbyint((pageW - fw) / 2), std::nearbyint((pageH - fh) / 2), fw, fh), "frame");
    }
}

TEST_F(PdfDocumentsCupsTest, ATifWhoseFirstFrameCannotLoadLeavesNoJob)
{
    TJobFileTIFInfo info;
    info.Folder = Folder.Path();
    info.FileName = "bad.tif";
    WriteUnloadableTif(info.FilePath());
    TFileWTIF file(info.FilePath(), Printer, info);
    EXPECT_THROW(file.PrintPages({ "1" }), std::runtime_error);
    EXPECT_FALSE(Printer.Printing());
    EXPECT_TRUE(Cups.JobAttributes(1).empty()) << "no job, so no blank sheet that nobody follows";
    EXPECT_TRUE(Spooler.ActiveJobs().empty());
}

TEST_F(PdfDocumentsCupsTest, PdfPagesKeepTheirPlaceAmongDrawnSheets)
{
    // As in a file group: a drawn sheet, two PDF pages, a drawn sheet, in one document.
    WriteTestPdf(Info.FilePath(), { { 612, 792 }, { 612, 792 } }, "Placed page");
    Printer.SetTitle("mixed");
    Printer.BeginDoc();
    Printer.Canvas().Painter().setFont(QFont("Liberation Sans", 12));
    Printer.Canvas().Painter().drawText(100, 200, "Drawn before");
    Printer.NewPage();
    TFileWPDF(Info.FilePath(), Printer, Info).PrintPages({ "2", "1" });
    Printer.NewPage();
    Printer.Canvas().Painter().setFont(QFont("Liberation Sans", 12));
    Printer.Canvas().Painter().drawText(100, 200, "Drawn after");
    const int32_t id = Printer.EndDoc();
    ASSERT_GT(id, 0);
    const std::string spooled = Folder / "mixed.pdf";
    std::ofstream(spooled, std::ios::binary) << Cups.SpooledDocument(id);
    const TProcessResult text = RunProcess({ "pdftotext", spooled, "-" });
    const std::string& t = text.output;
    const std::size_t before = t.find("Drawn before"), two = t.find("Placed page 2"), one = t.find("Placed page 1"),
                      after = t.find("Drawn after");
    ASSERT_NE(after, std::string::npos) << t;
    EXPECT_LT(before, two) << t;
    EXPECT_LT(two, one) << t;
    EXPECT_LT(one, after) << t;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\f'), 4) << t; // four sheets
}

TEST_F(PdfDocumentsCupsTest, EncryptedFilesNeedTheRightPassword)
{
    WriteTestPdf(Folder / "plain.pdf", { { 612, 792 } }, "Sealed words");
    Info.Grayscale = true;
    EncryptPdf(Folder / "plain.pdf", Info.FilePath(), "open-sesame");
    Info.Password = "sealed";
    Info.OnDecryptPassword = [](const std::string&) { return std::string("open-sesame"); };
    const TProcessResult text = RunProcess({ "pdftotext", PrintSource({ "1" }), "-" });
    EXPECT_NE(text.output.find("Sealed words 1"), std::string::npos) << text.output;
    // Grey scale reaches the server as the job's colour mode.
    EXPECT_EQ(Cups.JobAttributes(m_lastJob).at("print-color-mode"), "monochrome");

    TJobFilePDFInfo wrong;
    wrong.Folder = Folder.Path();
    wrong.FileName = Info.FileName;
    wrong.Password = "sealed";
    wrong.OnDecryptPassword = [](const std::string&) { return std::string("guess"); };
    EXPECT_THROW(TFileWPDF(wrong.FilePath(), Printer, wrong), std::runtime_error);
    EXPECT_FALSE(Printer.Printing());
}

TEST_F(PdfDocumentsCupsTest, AnnotationsPrintTheirPrintAppearancesOnlyWhenAsked)
{
    // A Letter page with two annotations in its lower right quarter: a blue one with the print
    // flag and a green one without it (shown on screen, never printed).
    WriteTestPdf(Folder / "plain.pdf", { { 612, 792 } }, "Annotated page");
    const TPdfAnnotationSpec printed { 340, 60, 460, 180, 0, 0, 1, true };
    const TPdfAnnotationSpec screenOnly { 340, 220, 460, 340, 0, 1, 0, false };
    AddFilledAnnotations(Folder / "plain.pdf", Info.FilePath(), { printed, screenOnly });
    const int32_t dpi = Printer.XDPI();
    const int renderDpi = dpi >= 600 ? 150 : dpi;
    const double k = double(renderDpi) / dpi;
    // The probe sees both on the source itself, so their absence below means something.
    const QImage source = Render(Info.FilePath(), renderDpi);
    ASSERT_FALSE(BlueBox(source).isNull());
    ASSERT_FALSE(GreenBox(source).isNull());

    // Actual size: the page's top left is the printable area's top left.
    const TRect work = Printer.PaperSize().PaperRect().WorkRect;
    const double px = dpi / 72.0;
    const QRectF blue(work.Left + printed.left * px, work.Top + (792 - printed.top) * px,
        (printed.right - printed.left) * px, (printed.top - printed.bottom) * px);
    for (const bool annotations : { true, false }) {
        Info.Annotations = annotations;
        const QImage sheet = Render(PrintSource({ "1" }), renderDpi);
        ASSERT_FALSE(sheet.isNull());
        EXPECT_FALSE(RedBox(sheet).isNull()) << "the page itself is printed either way";
        // pdftoppm shows annotations as a viewer does, so one left in the spooled document would
        // show here too.
        EXPECT_TRUE(GreenBox(sheet).isNull()) << "an annotation without the print flag is never printed";
        const QRect found = BlueBox(sheet);
        if (!annotations) {
            EXPECT_TRUE(found.isNull()) << "annotations are left out unless asked for";
            continue;
        }
        ASSERT_FALSE(found.isNull()) << "the print appearance is printed when asked for";
        ExpectBoxAt(found, blue, k, "the annotation");
    }
}

TEST_F(PdfDocumentsCupsTest, ManualDuplexGivesTwoJobsWithThePromptBetweenThem)
{
    struct Case {
        const char* name;
        const char* range;
        bool reverse;
        std::vector<int> first, second; // the pages of each job; empty: no job
    };
    const Case cases[] = {
        { "five pages", "1-5", false, { 4, 2 }, { 1, 3, 5 } },
        { "five pages reversed", "1-5", true, { 2, 4 }, { 5, 3, 1 } },
        { "one page", "3", false, {}, { 3 } },
    };
    int serial = 0;
    for (const Case& c : cases) {
        TJobFilePDFInfo info;
        info.Folder = Folder.Path();
        info.FileName = "duplex" + std::to_string(++serial) + ".pdf";
        info.Range = c.range;
        info.Reverse = c.reverse;
        info.ManualDuplex = true;
        WriteTestPdf(info.FilePath(), std::vector<TPdfPageSpec>(5, { 612, 792 }), "Duplex page");

        ScriptedPrompter prompter;
        std::vector<std::string> events;
        std::vector<uint32_t> jobs;
        info.OnJobCreated = [&](uint32_t id) {
            events.push_back("job");
            jobs.push_back(id);
        };
        info.OnDuplexMessage = [&](const std::string& message) {
            // By now the first pass is on the server and nothing of the second is.
            ASSERT_EQ(jobs.size(), 1u) << c.name;
            if (jobs[0] != 0) {
                EXPECT_FALSE(Cups.SpooledDocument(static_cast<int>(jobs[0])).empty()) << c.name;
                EXPECT_TRUE(Cups.JobAttributes(static_cast<int>(jobs[0]) + 1).empty()) << c.name;
            }
            ShowManualDuplexMessage(prompter, "Printing", message);
            events.push_back("prompt");
        };
        TFileWPDF(info.FilePath(), Printer, info).Print();

        EXPECT_EQ(events, (std::vector<std::string> { "job", "prompt", "job" })) << c.name;
        const auto asked = prompter.AskedSoFar();
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0].text, ManualDuplexText("")) << c.name;
        ASSERT_EQ(jobs.size(), 2u) << c.name;
        const std::vector<int>* expected[] = { &c.first, &c.second };
        for (std::size_t pass = 0; pass < 2; ++pass) {
            if (expected[pass]->empty()) {
                EXPECT_EQ(jobs[pass], 0u) << c.name << ": an empty pass spools nothing";
                continue;
            }
            const std::string spooled
                = Spooled(jobs[pass], "duplex" + std::to_string(serial) + "-" + std::to_string(pass) + ".pdf");
            EXPECT_EQ(PageNumbersOf(spooled, "Duplex page"), *expected[pass]) << c.name << ", pass " << pass;
        }
        if (jobs[0] != 0) {
            EXPECT_GT(jobs[1], jobs[0]) << c.name;
        }
    }
}

} // namespace
