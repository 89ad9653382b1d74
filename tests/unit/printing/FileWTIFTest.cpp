/*
 * Prints small generated TIF files through TFileWTIF on a recording printer and checks what
 * reaches the canvas: the rectangle, the image's pixels, the sheet, and the order in which the
 * document is begun and ended. A test fills in a TJobFileTIFInfo, writes the TIF to a temporary
 * folder, constructs the TFileWTIF and calls PrintPages with frame numbers as text. The printer's
 * Recorder and Log then hold the evidence. Most tables use a fresh printer per case, so that
 * drawings do not add up across cases.
 */
#include "printing/documents/FileWTIF.h"

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "TestTifs.h"
#include "printing/documents/FreeImageBitmap.h"
#include "printing/documents/JobFileInfos.h"

#include <QPainter>

#include <bit>

#include <gtest/gtest.h>

namespace pb::test {
namespace {

// Folder is declared first and therefore destroyed last, after the printer and the job info.
class FileWTIFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        Info.Folder = Folder.Path();
        Info.FileName = "scan.tif";
    }
    // The TIF is written before TFileWTIF is constructed, because the constructor already raises
    // when the file is missing. Settings in Info are made before this call.
    std::unique_ptr<TFileWTIF> Open(const std::vector<TFrameSpec>& frames)
    {
        WriteTif(Info.FilePath(), frames);
        return std::make_unique<TFileWTIF>(Info.FilePath(), Printer, Info);
    }
    // The rectangles in drawing order, so that one comparison checks count, order and position
    // together.
    std::vector<TRect> Rects()
    {
        std::vector<TRect> rects;
        for (const TDrawing& d : Printer.Recorder().Drawings)
            rects.push_back(d.rect);
        return rects;
    }

    TempFolder Folder;
    TPlacementPrinter Printer;
    TJobFileTIFInfo Info;
};

// Rectangles are left, top, right, bottom in printer pixels. Actual size goes through inches: 1700
// pixels at 200 dpi are 8.5 inches, and 8.5 x 600 gives a right edge of 5100.
TEST_F(FileWTIFTest, PlacementTable)
{
    // The printable area is 4800 x 6814 at 600 dpi.
    const struct {
        const char* name;
        TFrameSpec frame;
        bool autoRotate;
        uint8_t rotation;
        // 0 keeps the physical size. 1 scales to the printable area, keeps the proportions and
        // centres even when autoCenter is false: 3000 x 2000 grows by 4800 / 3000 = 1.6 to 4800 x
        // 3200, and (6814 - 3200) / 2 puts the top at 1807.
        int32_t sizing;
        bool autoCenter;
        TRect expected;
        // The pixels of the image handed to the canvas, after any turn. They may be fewer than the
        // rectangle's, in which case the rectangle does the enlarging.
        QSize drawnImage;
    } cases[] = {
        { "actual size keeps the physical size", { 1700, 2200, 200 }, false, 0, 0, false, { 0, 0, 5100, 6600 },
            { 1700, 2200 } },
        { "auto-rotate turns a wide frame", { 3000, 2000, 300 }, true, 0, 0, false, { 0, 0, 4000, 6000 },
            { 2000, 3000 } },
        { "auto-rotate leaves a tall frame", { 2000, 3000, 300 }, true, 0, 0, false, { 0, 0, 4000, 6000 },
            { 2000, 3000 } },
        { "auto-rotate leaves a square frame", { 1000, 1000, 300 }, true, 0, 0, false, { 0, 0, 2000, 2000 },
            { 1000, 1000 } },
        { "auto-rotate gives way to a rotation", { 2000, 3000, 300 }, true, 1, 0, false, { 0, 0, 6000, 4000 },
            { 3000, 2000 } },
        { "rotation 2 keeps the sides", { 3000, 2000, 300 }, false, 2, 0, false, { 0, 0, 6000, 4000 }, { 3000, 2000 } },
        { "fit scales by the smaller ratio and centres", { 3000, 2000, 300 }, false, 0, 1, false,
            { 0, 1807, 4800, 5007 }, { 3000, 2000 } },
        // 4542.67 wide, so x is 128.5 before rounding: the half goes to the even neighbour.
        { "fit of a turned frame", { 3000, 2000, 300 }, false, 3, 1, false, { 128, 0, 4671, 6814 }, { 2000, 3000 } },
        { "actual size centred", { 600, 900, 300 }, false, 0, 0, true, { 1800, 2507, 3000, 4307 }, { 600, 900 } },
        { "actual size without centring at the origin", { 600, 900, 300 }, false, 0, 0, false, { 0, 0, 1200, 1800 },
            { 600, 900 } },
        // A stored resolution of 0 counts as 72 dpi.
        { "no resolution", { 144, 72, 0 }, false, 0, 0, false, { 0, 0, 1200, 600 }, { 144, 72 } },
    };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        TJobFileTIFInfo info;
        info.Folder = Folder.Path();
        info.FileName = "table.tif";
        info.AutoRotate = c.autoRotate;
        info.Rotation = c.rotation;
        info.Sizing = c.sizing;
        info.AutoCenter = c.autoCenter;
        WriteTif(info.FilePath(), { c.frame });
        TFileWTIF file(info.FilePath(), printer, info);
        // 7 is the result when PrintPages begins and ends a document of its own on this printer;
        // without one it returns 0.
        EXPECT_EQ(file.PrintPages({ "1" }), 7u) << c.name;
        // This has to stop the test on failure, since the next lines index the first drawing.
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rect, c.expected) << c.name;
        EXPECT_EQ(printer.Recorder().Drawings[0].image.size(), c.drawnImage) << c.name;
    }
}

TEST_F(FileWTIFTest, RotationsAreCounterClockwiseFreeImageAngles)
{
    // The setting counts quarter turns clockwise while the angle runs counter-clockwise, so 1
    // becomes 360 - 90 = 270 and 3 becomes 90.
    EXPECT_EQ(TFileWTIF::AngleOfRotation(0), 0);
    EXPECT_EQ(TFileWTIF::AngleOfRotation(1), 270);
    EXPECT_EQ(TFileWTIF::AngleOfRotation(2), 180);
    EXPECT_EQ(TFileWTIF::AngleOfRotation(3), 90);
    // The frame's red top-left quarter: a quarter clockwise takes it to the top right, a quarter
    // counter-clockwise to the bottom left, half a turn to the bottom right.
    const struct {
        uint8_t rotation;
        QPoint red;
    } cases[] = { { 0, { 0, 0 } }, { 1, { 9, 0 } }, { 2, { 19, 9 } }, { 3, { 0, 19 } } };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        Info.Rotation = c.rotation;
        // The sides differ on purpose: 20 x 10 becomes 10 x 20 after a quarter turn, so the
        // corners lie at x = 9 or y = 19 and a missing turn shows up.
        WriteTif(Info.FilePath(), { { 20, 10, 300 } });
        TFileWTIF file(Info.FilePath(), printer, Info);
        file.PrintPages({ "1" });
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u);
        const QImage& image = printer.Recorder().Drawings[0].image;
        EXPECT_EQ(image.pixelColor(c.red), QColor(Qt::red)) << int(c.rotation);
    }
}

TEST_F(FileWTIFTest, FramesInListOrderOnePerSheet)
{
    auto file = Open({ { 300, 300, 300 }, { 600, 300, 300 }, { 900, 300, 300 } });
    EXPECT_EQ(file->GetPageCount(), 3);
    // Entries are frame numbers counted from 1, and the list decides the sheet: frame 3 goes on
    // sheet 1 and frame 1 on sheet 2. At 300 dpi, 900 pixels become 1800 printer pixels.
    EXPECT_EQ(file->PrintPages({ "3", "1" }), 7u);
    EXPECT_EQ(Rects(), (std::vector<TRect> { { 0, 0, 1800, 600 }, { 0, 0, 600, 600 } }));
    EXPECT_EQ(Printer.Recorder().Drawings[0].page, 1);
    EXPECT_EQ(Printer.Recorder().Drawings[1].page, 2);
    EXPECT_EQ(Printer.Recorder().Pages, 2); // one new page between the two frames
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" }));
}

TEST_F(FileWTIFTest, GreyScaleAndCustomPaper)
{
    Info.Grayscale = true;
    Info.Sizing = 1;
    auto file = Open({ { 3000, 2000, 300 } });
    // Set after construction but before PrintPages, which is when the paper size has to be known.
    file->CustomPaperSize = std::make_unique<TCustomPaperSize>("Custom.4x6in");
    file->PrintPages({ "1" });
    ASSERT_EQ(Printer.Recorder().Drawings.size(), 1u);
    const TDrawing& d = Printer.Recorder().Drawings[0];
    EXPECT_TRUE(d.image.isGrayscale());
    EXPECT_NE(d.image.pixelColor(0, 0), QColor(Qt::red));
    // 2400 x 3600 of custom paper: fitted to 2400 x 1600, centred on the printable width and
    // within the custom height.
    EXPECT_EQ(d.rect, (TRect { 1200, 1000, 3600, 2600 }));
}

// An empty list begins a document and aborts it. If the caller already has a document open,
// PrintPages neither begins, ends nor aborts one, and returns 0 with or without entries.
TEST_F(FileWTIFTest, EmptyListsAndOpenDocuments)
{
    auto file = Open({ { 30, 30, 300 } });
    EXPECT_EQ(file->PrintPages({}), 0u);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "Abort" }));
    Printer.Log.clear();
    Printer.BeginDoc();
    // Drops the caller's own BeginDoc, so that anything logged from here on would come from
    // PrintPages.
    Printer.Log.clear();
    EXPECT_EQ(file->PrintPages({ "1" }), 0u);
    EXPECT_EQ(file->PrintPages({}), 0u);
    EXPECT_TRUE(Printer.Log.empty());
    EXPECT_TRUE(Printer.Printing());
    Printer.EndDoc();
}

// Entries are handled one at a time: "1" is drawn before "x" raises. The document is then ended,
// not aborted as for an empty list, and the printer is free again when the exception arrives.
TEST_F(FileWTIFTest, BadEntriesEndTheDocumentAndRaise)
{
    auto file = Open({ { 30, 30, 300 } });
    EXPECT_THROW(file->PrintPages({ "1", "x" }), std::invalid_argument);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" }));
    EXPECT_EQ(Printer.Recorder().Drawings.size(), 1u);
    EXPECT_FALSE(Printer.Printing());
}

// 16384 x 16384 is 268435456, exactly the bound and still allowed; the extra row makes 268451840.
TEST_F(FileWTIFTest, AFrameDeclaringTooManyPixelsIsRefusedFromItsHeader)
{
    // 1-bit frames: just at the bound the frame's 32 MiB are decoded (its pixel data runs out and
    // reads as blank); one row more is refused before anything is decoded.
    const struct {
        uint32_t width, height;
        const char* error;
    } cases[] = {
        { 16384, 16384, nullptr },
        { 16384, 16385,
            "Could not load frame 1 of the TIF file. The picture has 16384 x 16385 pixels, more than "
            "the 268435456 a picture may have." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        WriteGreyTifDeclaring(Info.FilePath(), c.width, c.height, 1);
        // Constructed outside the try block: opening such a file succeeds, and the refusal comes
        // from PrintPages.
        TFileWTIF file(Info.FilePath(), Printer, Info);
        try {
            file.PrintPages({ "1" });
            EXPECT_EQ(c.error, nullptr);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
        // Holds after success and refusal alike. The cases share one printer, so a document left
        // open here would change how the next case prints.
        EXPECT_FALSE(Printer.Printing());
    }
}

TEST_F(FileWTIFTest, FramesAreDecodedAtNoMorePixelsThanTheirPlaceHas)
{
    // A frame of 2400 x 1800 at 1200 dpi is 1200 x 900 printer pixels at actual size.
    const struct {
        const char* name;
        uint8_t rotation;
        int32_t sizing;
        TRect expected;
        QSize drawnImage;
    } cases[] = {
        { "actual size: the rectangle's pixels", 0, 0, { 0, 0, 1200, 900 }, { 1200, 900 } },
        { "turned: the turned rectangle's pixels", 1, 0, { 0, 0, 900, 1200 }, { 900, 1200 } },
        { "fitted larger: the frame's own pixels", 0, 1, { 0, 1607, 4800, 5207 }, { 2400, 1800 } },
    };
    // One file serves all cases, since only the job settings change between them.
    WriteTif(Info.FilePath(), { { 2400, 1800, 1200 } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPlacementPrinter printer;
        Info.Rotation = c.rotation;
        Info.Sizing = c.sizing;
        TFileWTIF file(Info.FilePath(), printer, Info);
        file.PrintPages({ "1" });
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u);
        const TDrawing& d = printer.Recorder().Drawings[0];
        EXPECT_EQ(d.rect, c.expected);
        EXPECT_EQ(d.image.size(), c.drawnImage);
        // The red top-left quarter stays where the turn takes it.
        EXPECT_EQ(d.image.pixelColor(c.rotation == 1 ? d.image.width() - 1 : 0, 0), QColor(Qt::red));
        // The corner opposite the red quarter must be white, which catches a wrong turn as well as
        // a picture cropped instead of reduced.
        EXPECT_EQ(
            d.image.pixelColor(c.rotation == 1 ? 0 : d.image.width() - 1, d.image.height() - 1), QColor(Qt::white));
    }
}

TEST_F(FileWTIFTest, LargeFramesAreDrawnInBandsThatTogetherMakeTheTurnedFrame)
{
    // 3000 x 3000 colour pixels at 600 dpi, drawn at their own size: more than one picture may
    // hold, so the frame goes in bands, each turned into its strip of the rectangle.
    TTifSpec frame;
    frame.width = frame.height = 3000;
    frame.dpi = 600;
    // Red follows x, green y, and the third sample mixes both: pixel (300, 5) gives 44, 5 and 41.
    // A band shifted by a few rows or columns therefore changes colours, though the pattern
    // repeats every 256 pixels.
    frame.sample = [](uint32_t x, uint32_t y, uint16_t s) { return (s == 0 ? x : s == 1 ? y : x ^ y) & 0xFF; };
    WriteTestTif(Info.FilePath(), { frame });
    // The reference is decoded in one piece by FreeImage itself. This raw handle belongs to the
    // test and is unloaded after the loop.
    FIBITMAP* whole = FreeImage_Load(FIF_TIFF, Info.FilePath().c_str(), 0);
    ASSERT_NE(whole, nullptr);
    const struct {
        uint8_t rotation;
        bool grey;
    } cases[] = { { 0, false }, { 1, false }, { 2, false }, { 3, false }, { 1, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.rotation));
        TPlacementPrinter printer;
        Info.Rotation = c.rotation;
        Info.Grayscale = c.grey;
        TFileWTIF file(Info.FilePath(), printer, Info);
        file.PrintPages({ "1" });
        const auto& drawings = printer.Recorder().Drawings;
        ASSERT_FALSE(drawings.empty());
        EXPECT_GT(drawings.size(), 1u);
        QImage page(3000, 3000, QImage::Format_ARGB32);
        // A gap between bands would stay transparent and so differ from the opaque reference.
        page.fill(Qt::transparent);
        {
            // The inner block ends the painter before the page is compared.
            QPainter painter(&page);
            for (const TDrawing& d : drawings) {
                EXPECT_LE(d.image.sizeInBytes(), qsizetype(4) << 20) << "a band stays small";
                // Image and rectangle have equal sizes, so bands can be painted without scaling
                // and compared pixel for pixel.
                EXPECT_EQ(d.image.size(), QSize(d.rect.Right - d.rect.Left, d.rect.Bottom - d.rect.Top));
                painter.drawImage(QPoint(d.rect.Left, d.rect.Top), d.image);
            }
        }
        // Stays null for colour cases, where the reference is turned directly; otherwise grey
        // conversion comes before the turn.
        TFreeImageBitmap grey(c.grey ? FreeImage_ConvertToGreyscale(whole) : nullptr);
        const TFreeImageBitmap turned(
            FreeImage_Rotate(grey ? grey.get() : whole, TFileWTIF::AngleOfRotation(c.rotation), nullptr));
        // QImage's comparison also requires equal formats, hence the conversion to the page's
        // format.
        EXPECT_TRUE(page == ToQImage(turned.get()).convertToFormat(QImage::Format_ARGB32))
            << "the bands make the turned frame";
    }
    FreeImage_Unload(whole);
}

TEST_F(FileWTIFTest, FloatingPointFramesAreDecodedWholeUpToTheirBound)
{
    // Grey samples of 0.25 (a quarter of white), a kind that only the whole decode reads.
    TTifSpec frame;
    frame.photometric = PHOTOMETRIC_MINISBLACK;
    frame.samples = 1;
    frame.bits = 32;
    frame.sampleFormat = SAMPLEFORMAT_IEEEFP;
    frame.dpi = 300;
    // The writer takes raw sample bits, so the float's bit pattern is passed on, not its value
    // converted to an integer.
    frame.sample = [](uint32_t x, uint32_t, uint16_t) { return std::bit_cast<uint32_t>(x < 10 ? 0.25F : 1.0F); };
    const struct {
        uint32_t width, height;
        const char* error;
    } cases[] = {
        { 40, 30, nullptr },
        { 2048, 1025,
            "Could not load frame 1 of the TIF file. A frame of its kind is decoded whole and may have at most 2097152 "
            "pixels; it has 2048 x 1025." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TPlacementPrinter printer;
        frame.width = c.width;
        frame.height = c.height;
        WriteTestTif(Info.FilePath(), { frame });
        TFileWTIF file(Info.FilePath(), printer, Info);
        try {
            file.PrintPages({ "1" });
            ASSERT_EQ(c.error, nullptr);
            ASSERT_EQ(printer.Recorder().Drawings.size(), 1u);
            const TDrawing& d = printer.Recorder().Drawings[0];
            EXPECT_EQ(d.rect, (TRect { 0, 0, 80, 60 }));
            // Stretched between its extremes, as FreeImage makes 8-bit pictures of such frames.
            EXPECT_EQ(d.image.pixelColor(0, 0), QColor(Qt::black));
            EXPECT_EQ(d.image.pixelColor(39, 29), QColor(Qt::white));
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            // The refusal comes before anything is drawn.
            EXPECT_TRUE(printer.Recorder().Drawings.empty());
        }
        EXPECT_FALSE(printer.Printing());
    }
}

// A picture of another format and a path without a file fail alike, in the constructor and with
// the same message, so no printing is needed to notice them.
TEST_F(FileWTIFTest, OnlyTifFilesOpen)
{
    WritePicture(Folder / "picture.png", FIF_PNG, 10, 10, 300, 300);
    for (const char* name : { "picture.png", "missing.tif" }) {
        Info.FileName = name;
        try {
            TFileWTIF file(Info.FilePath(), Printer, Info);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Could not load TIF file.");
        }
    }
}

} // namespace
} // namespace pb::test
