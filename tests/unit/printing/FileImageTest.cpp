#include "printing/documents/FileImage.h"

#include "printing/documents/FreeImageBitmap.h"

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "printing/documents/JobFileInfos.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pb::test {
namespace {

class FileImageTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureGuiApplication(); }

    /// Prints a picture of width x height at dpi, saved as PNG under name; returns the job id.
    uint32_t PrintPicture(
        const std::string& name, int width, int height, double dpiX, double dpiY, TCustomPaperSize* custom = nullptr)
    {
        WritePicture(Folder / name, FIF_PNG, width, height, dpiX, dpiY);
        Info.Folder = Folder.Path();
        Info.FileName = name;
        TFileImage file(Info.FilePath(), Printer, Info);
        if (custom)
            file.CustomPaperSize = std::make_unique<TCustomPaperSize>(*custom);
        return file.PrintAll();
    }
    TRect DrawnRect()
    {
        EXPECT_EQ(Printer.Recorder().Drawings.size(), 1u);
        return Printer.Recorder().Drawings.empty() ? TRect {} : Printer.Recorder().Drawings[0].rect;
    }

    TempFolder Folder;
    TPlacementPrinter Printer;
    TJobFileImageInfo Info;
};

TEST(ImageNameOptionsTest, ReadsTheKeysAsTheNameGivesThem)
{
    const struct {
        const char* path;
        double w, h, x, y;
        char orientation;
    } cases[] = {
        { "/w/invoice_PW=8.5_PH=11_PO=L.png", 8.5, 11, 0, 0, 'L' },
        { "/w/label_PW=4_PH=6_PX=1_PY=0.5.png", 4, 6, 1, 0.5, '\0' },
        { "/w/a_PW=8.png", 8, 0, 0, 0, '\0' }, // the extension's dot is read, its letter ends the number
        { "/w/a_PX=1.2.3.png", 0, 0, 1.2, 0, '\0' }, // a second dot ends the number
        { "/w/a_pw=4_ph=6.png", 0, 0, 0, 0, '\0' }, // keys are case-sensitive
        { "/w/a_PW=3_PW=5.png", 3, 0, 0, 0, '\0' }, // the first occurrence counts
        { "/w/a_PW=_PH=x.png", 0, 0, 0, 0, '\0' }, // no number after the key
        { "/PW=9/a.png", 0, 0, 0, 0, '\0' }, // only the name part is read
        { "/w/a_PO=x.png", 0, 0, 0, 0, 'x' },
        { "/w/a_PW=.5.png", 0.5, 0, 0, 0, '\0' },
    };
    for (const auto& c : cases) {
        const TImageNameOptions o = ReadImageNameOptions(c.path);
        EXPECT_DOUBLE_EQ(o.Width, c.w) << c.path;
        EXPECT_DOUBLE_EQ(o.Height, c.h) << c.path;
        EXPECT_DOUBLE_EQ(o.X, c.x) << c.path;
        EXPECT_DOUBLE_EQ(o.Y, c.y) << c.path;
        EXPECT_EQ(o.Orientation, c.orientation) << c.path;
    }
    EXPECT_THROW(ReadImageNameOptions("/w/a_PW=.a.png"), std::invalid_argument);
}

TEST_F(FileImageTest, PlacementTable)
{
    const struct {
        const char* name;
        int dpi; // the printer's
        int width, height;
        double pictureDpiX, pictureDpiY;
        TRect expected;
    } cases[] = {
        // 3000 x 2000 at 300 dpi is 6000 x 4000 at 600 dpi, fitted by 0.8 to the printable width.
        { "photo.png", 600, 3000, 2000, 300, 300, { 0, 0, 4800, 3200 } },
        { "label_PW=4_PH=6.png", 300, 500, 100, 300, 300, { 0, 0, 1200, 1800 } },
        { "label_PW=4_PH=6_PX=1_PY=0.5.png", 300, 500, 100, 300, 300, { 300, 150, 1500, 1950 } },
        // Without a height the size is automatic, and so is the position.
        { "scan_PW=4_PX=1.png", 600, 3000, 2000, 300, 300, { 0, 0, 4800, 3200 } },
        { "scan_pw=4_ph=6.png", 600, 3000, 2000, 300, 300, { 0, 0, 4800, 3200 } },
        // A tall picture touches the printable height and stays at the left.
        { "tall.png", 600, 1000, 3000, 300, 300, { 0, 0, 2271, 6814 } },
        // A stored horizontal resolution of 0 counts as 72 dpi: 300 px are 2500 wide, 600 high.
        { "nodpi.bmp", 600, 300, 300, 0, 300, { 0, 0, 4800, 1152 } },
    };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        printer.Xdpi = printer.Ydpi = c.dpi;
        const std::string name = c.name;
        const FREE_IMAGE_FORMAT format = name.ends_with(".bmp") ? FIF_BMP : FIF_PNG;
        WritePicture(Folder / name, format, c.width, c.height, c.pictureDpiX, c.pictureDpiY);
        TJobFileImageInfo info;
        info.Folder = Folder.Path();
        info.FileName = name;
        TFileImage file(info.FilePath(), printer, info);
        EXPECT_EQ(file.PrintAll(), 7u) << name;
        ASSERT_EQ(printer.Recorder().Drawings.size(), 1u) << name;
        EXPECT_EQ(printer.Recorder().Drawings[0].rect, c.expected) << name;
        EXPECT_EQ(printer.Recorder().Drawings[0].image.size(), QSize(c.width, c.height)) << name;
        EXPECT_EQ(printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" })) << name;
    }
}

TEST_F(FileImageTest, CustomPaperCentresTheAreaOnThePrintableWidth)
{
    TCustomPaperSize custom("Custom.4x6in");
    EXPECT_EQ(PrintPicture("photo.png", 3000, 2000, 300, 300, &custom), 7u);
    EXPECT_EQ(DrawnRect(), (TRect { 1200, 0, 3600, 1600 }));
}

TEST_F(FileImageTest, OrientationFromTheNameIsSetBeforeTheDocumentBegins)
{
    PrintPicture("report_PO=L.png", 10, 10, 300, 300);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "orientation 1", "BeginDoc", "EndDoc" }));
    Printer.Log.clear();
    PrintPicture("report_PO=x.png", 10, 10, 300, 300);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "BeginDoc", "EndDoc" }));
}

TEST_F(FileImageTest, InsideAnOpenDocumentNothingBeginsOrEnds)
{
    Printer.BeginDoc();
    Printer.Log.clear();
    EXPECT_EQ(PrintPicture("photo.png", 30, 20, 300, 300), 0u);
    EXPECT_TRUE(Printer.Log.empty());
    EXPECT_EQ(Printer.Recorder().Drawings.size(), 1u);
    EXPECT_TRUE(Printer.Printing());
    Printer.EndDoc();
}

TEST(PicturePixelsTest, AtMostTwoToTheTwentyEighthPixels)
{
    const struct {
        uint64_t width, height;
        bool refused;
    } cases[] = {
        { 16384, 16384, false }, // exactly 2^28
        { 16385, 16384, true }, { 1, uint64_t(1) << 28, false }, { 2, (uint64_t(1) << 27) + 1, true },
        { 0xFFFFFFFF, 0xFFFFFFFF, true }, // the largest sides a header can give
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        if (c.refused)
            EXPECT_THROW(CheckPicturePixels(c.width, c.height, "x"), std::runtime_error);
        else
            EXPECT_NO_THROW(CheckPicturePixels(c.width, c.height, "x"));
    }
}

TEST_F(FileImageTest, APictureDeclaringTooManyPixelsIsRefusedFromItsHeader)
{
    // An upload of a few hundred bytes whose header asks for 20000 x 20000 pixels.
    Info.Folder = Folder.Path();
    Info.FileName = "huge.png";
    WritePngDeclaring(Info.FilePath(), 20000, 20000);
    try {
        TFileImage(Info.FilePath(), Printer, Info).PrintAll();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
            "Could not load image file. The picture has 20000 x 20000 pixels, more than the 268435456 a picture "
            "may have.");
    }
    EXPECT_TRUE(Printer.Log.empty());
}

TEST_F(FileImageTest, FailuresComeBeforeAnyDocument)
{
    Info.Folder = Folder.Path();
    // A lone "." after a key.
    WritePicture(Folder / "a_PW=.a.png", FIF_PNG, 10, 10, 300, 300);
    Info.FileName = "a_PW=.a.png";
    EXPECT_THROW(TFileImage(Info.FilePath(), Printer, Info).PrintAll(), std::invalid_argument);
    // A file that is no picture, and one that is missing.
    std::ofstream(Folder / "broken.png") << "not a picture";
    for (const char* name : { "broken.png", "missing.png" }) {
        Info.FileName = name;
        try {
            TFileImage(Info.FilePath(), Printer, Info).PrintAll();
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Could not load image file.");
        }
    }
    EXPECT_TRUE(Printer.Log.empty());
    EXPECT_FALSE(Printer.Printing());
}

} // namespace
} // namespace pb::test
