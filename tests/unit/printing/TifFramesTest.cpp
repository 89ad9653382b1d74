/*
 * Writes small TIFF files whose pixel colours follow from simple formulas, decodes them with
 * TTifFrames and compares the result with those formulas or with FreeImage's own decode. A decode
 * hands its rows to a sink in bands; TBands gathers them, and Whole() checks their order and joins
 * them into one image. The fixture's Decode() wraps this for the cases that should succeed, while
 * tests of failures hold a TTifFrames and a TBands themselves, so that they can look at the
 * exception and at the bands delivered before it. Very small band limits force the split into
 * bands, which with default limits does not happen for frames of this size.
 */
#include "printing/documents/TifFrames.h"

#include "GuiApplication.h"
#include "TempFolder.h"
#include "TestPictures.h"
#include "TestTifs.h"
#include "printing/documents/FreeImageBitmap.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdio>
#include <cstdlib>

namespace pb::test {
namespace {

/// The colour of pixel (x, y) of the test frames: every channel changes along both axes.
uint32_t Red(uint32_t x, uint32_t y)
{
    // The mask keeps the value within 8 bits: at (36, 22) the sum is 252 + 66 = 318, which becomes
    // 62.
    return (x * 7 + y * 3) & 0xFF;
}
uint32_t Green(uint32_t x, uint32_t y)
{
    return (x * y) & 0xFF;
}
uint32_t Blue(uint32_t x, uint32_t y)
{
    // For larger x the subtraction goes below zero and wraps as unsigned arithmetic, and the mask
    // still gives the value modulo 256: at (60, 0), 255 - 300 becomes 211.
    return (255 - x * 5 + y) & 0xFF;
}
uint32_t Channel(uint32_t x, uint32_t y, uint16_t s)
{
    // Any sample past the second yields blue, so frames with a fourth sample (alpha or black ink)
    // have to handle s == 3 before calling this.
    return s == 0 ? Red(x, y) : s == 1 ? Green(x, y) : Blue(x, y);
}

/// A grey or colour test frame of w x h at 300 dpi.
TTifSpec Rgb(uint32_t w, uint32_t h)
{
    // Only the size and the sample function are set here; the rest stays at the defaults of
    // TTifSpec, and callers change single fields on the returned copy.
    TTifSpec f;
    f.width = w;
    f.height = h;
    f.sample = Channel;
    return f;
}

/// A frame of 37 x 23 of one sample per pixel.
TTifSpec OneSample(uint16_t photometric, uint16_t bits, std::function<uint32_t(uint32_t, uint32_t, uint16_t)> sample,
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE, uint32_t tile = 0, std::vector<uint16_t> palette = {})
{
    TTifSpec f = Rgb(37, 23);
    f.photometric = photometric;
    f.samples = 1;
    f.bits = bits;
    f.sample = std::move(sample);
    f.compression = compression;
    f.tile = tile;
    f.palette = std::move(palette);
    return f;
}

/// The bands a decode hands over, each with its first row.
struct TBands {
    std::vector<std::pair<QImage, uint32_t>> bands;
    TTifFrames::TBandSink Sink()
    {
        // The sink captures this, so the TBands must stay alive and in place while a decode runs.
        // Bands are appended: a second decode into the same object would start again at row 0 and
        // fail the row check in Whole().
        return [this](const QImage& band, uint32_t first) { bands.emplace_back(band, first); };
    }
    /// The bands one under the other, after checking that they follow each other from row 0.
    QImage Whole() const
    {
        // A decode that delivered nothing gives a null image, so a later comparison of size or
        // pixels fails instead of bands[0] being read.
        if (bands.empty())
            return {};
        int height = 0;
        for (const auto& [band, first] : bands) {
            // Each band must start where the previous one ended: after bands of 5 and 5 rows the
            // third must report row 10. EXPECT is used because ASSERT returns without a value and
            // so cannot stand in a function that returns a QImage.
            EXPECT_EQ(first, static_cast<uint32_t>(height));
            EXPECT_EQ(band.format(), bands[0].first.format());
            height += band.height();
        }
        // The new image starts with undefined pixels; it is the unbroken run of bands from row 0
        // that fills all its rows.
        QImage whole(bands[0].first.width(), height, bands[0].first.format());
        // Rows are copied as raw bytes, padding included, which relies on the bands having the
        // same bytes per line as the joined image. A colour table would not be carried over.
        for (const auto& [band, first] : bands)
            for (int y = 0; y < band.height(); ++y)
                std::memcpy(whole.scanLine(static_cast<int>(first) + y), band.constScanLine(y),
                    static_cast<size_t>(band.bytesPerLine()));
        return whole;
    }
};

/// Limits small enough that every frame below is read and handed over in many bands.
const TTifBandLimits kTinyBands { 0, 200, 4096, std::size_t(1) << 20 };

class TifFramesTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureGuiApplication(); }

    // Opens the file anew for each call, so two decodes that are compared share no decoder state.
    // If the decode throws, bandCount is left untouched and the bands are lost.
    QImage Decode(const std::string& path, int index, uint32_t w, uint32_t h, bool grey,
        const TTifBandLimits& limits = {}, size_t* bandCount = nullptr)
    {
        TTifFrames frames(path, limits);
        TBands bands;
        frames.Decode(index, w, h, grey, bands.Sink(), "Could not load frame.");
        if (bandCount)
            *bandCount = bands.bands.size();
        return bands.Whole();
    }

    /// FreeImage's whole decode of the frame as a 32-bit image.
    static QImage WholeDecode(const std::string& path, int index, bool grey)
    {
        // The flags ask for an existing file, opened read-only, without keeping the cache in
        // memory.
        FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0);
        if (!file)
            return {};
        // A locked page belongs to the open file, so it has to be unlocked before the file is
        // closed; the FALSE given to the unlock says the page was not changed. If the lock fails,
        // the null image returned stops the caller at its ASSERT.
        FIBITMAP* frame = FreeImage_LockPage(file, index);
        QImage image;
        if (frame) {
            // The grey conversion makes a new bitmap next to the locked page. Without it converted
            // is empty, and the page itself is used below.
            TFreeImageBitmap converted(grey ? FreeImage_ConvertToGreyscale(frame) : nullptr);
            image = ToQImage(converted ? converted.get() : frame).convertToFormat(QImage::Format_ARGB32);
            FreeImage_UnlockPage(file, frame, FALSE);
        }
        FreeImage_CloseMultiBitmap(file, 0);
        return image;
    }

    TempFolder Folder;
};

TEST_F(TifFramesTest, EveryKindDecodesToTheSamePixelsAsAWholeDecodeInOneBandOrMany)
{
    const auto grey = [](uint32_t x, uint32_t y, uint16_t) { return Red(x, y); };
    // Runs of 3 set pixels in every 12, moving 3 pixels to the left on each row: row 0 sets x = 0
    // to 2 and 12 to 14, row 1 sets 9 to 11.
    const auto fax = [](uint32_t x, uint32_t y, uint16_t) { return uint32_t((x / 3 + y) % 4 == 0); };
    // A TIFF palette holds all reds, then all greens, then all blues, as 16-bit values. That is
    // why the green and blue entries below are offset by one and two times the number of colours.
    std::vector<uint16_t> palette8(3 * 256), palette4(3 * 16);
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 repeats the byte in both halves of the 16 bits, so 255 becomes 65535
        // and the high byte is the 8-bit colour.
        palette8[i] = static_cast<uint16_t>(i * 257);
        palette8[256 + i] = static_cast<uint16_t>((255 - i) * 257);
        palette8[512 + i] = static_cast<uint16_t>(((i * 3) & 0xFF) * 257);
    }
    for (int i = 0; i < 16; ++i) {
        // The factor 17 first spreads 0 to 15 over 0 to 255: entry 15 gives 255, then 65535.
        palette4[i] = static_cast<uint16_t>(i * 17 * 257);
        palette4[16 + i] = 0xFFFF;
        palette4[32 + i] = static_cast<uint16_t>((15 - i) * 17 * 257);
    }
    // Takes the frame by value, applies the change and returns it, so that a variant fits in one
    // table entry.
    const auto kind = [](TTifSpec f, auto change) {
        change(f);
        return f;
    };
    const struct {
        const char* name;
        TTifSpec frame;
    } cases[] = {
        { "RGB, deflate, one strip", Rgb(37, 23) },
        { "RGB, LZW, strips of 5 rows",
            kind(Rgb(37, 23),
                [](TTifSpec& f) {
                    f.compression = COMPRESSION_LZW;
                    // The 23 rows do not divide evenly: four strips of 5 rows and a last one of 3.
                    f.rowsPerStrip = 5;
                }) },
        { "RGB, tiles of 16", kind(Rgb(37, 23), [](TTifSpec& f) { f.tile = 16; }) },
        { "RGB, separate planes",
            kind(Rgb(37, 23),
                [](TTifSpec& f) {
                    f.planar = PLANARCONFIG_SEPARATE;
                    // Each colour plane has its own strips, here 6 for 23 rows, so one row of
                    // pixels has to be put together from three separate strips.
                    f.rowsPerStrip = 4;
                }) },
        { "RGB, orientation bottom-left (rows as stored)",
            kind(Rgb(37, 23), [](TTifSpec& f) { f.orientation = ORIENTATION_BOTLEFT; }) },
        { "grey, 8 bits", OneSample(PHOTOMETRIC_MINISBLACK, 8, grey) },
        { "grey, white is zero",
            OneSample(PHOTOMETRIC_MINISWHITE, 8, [](uint32_t x, uint32_t y, uint16_t) { return 255 - Red(x, y); }) },
        { "1-bit fax, group 4", OneSample(PHOTOMETRIC_MINISWHITE, 1, fax, COMPRESSION_CCITTFAX4) },
        { "1-bit, uncompressed, tiles", OneSample(PHOTOMETRIC_MINISBLACK, 1, fax, COMPRESSION_NONE, 16) },
        { "palette, 8 bits", OneSample(PHOTOMETRIC_PALETTE, 8, grey, COMPRESSION_ADOBE_DEFLATE, 0, palette8) },
        { "palette, 4 bits",
            OneSample(
                PHOTOMETRIC_PALETTE, 4, [](uint32_t x, uint32_t y, uint16_t) { return (x + 2 * y) % 16; },
                COMPRESSION_ADOBE_DEFLATE, 0, palette4) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Folder / "kind.tif";
        WriteTestTif(path, { c.frame });
        for (const bool toGrey : { false, true }) {
            SCOPED_TRACE(toGrey ? "grey" : "as it is");
            const QImage whole = WholeDecode(path, 0, toGrey);
            // Without the reference image the comparisons below would mean nothing, so the test
            // ends here.
            ASSERT_FALSE(whole.isNull());
            size_t count = 0;
            const QImage one = Decode(path, 0, 37, 23, toGrey, {}, &count);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(one.convertToFormat(QImage::Format_ARGB32), whole);
            // A grey result is required when grey was asked for and also when the frame itself
            // holds only greys; a coloured palette decoded as it is must stay coloured.
            EXPECT_EQ(one.isGrayscale(), toGrey || whole.isGrayscale());
            // Bands of a few rows, reduced or not, make the same image as one band.
            EXPECT_EQ(Decode(path, 0, 37, 23, toGrey, kTinyBands, &count), one);
            // Proves that the small limits really split the frame; otherwise the comparison above
            // would be one band against one band.
            EXPECT_GT(count, 4u);
            // Neither 37 / 12 nor 23 / 7 is whole, so the boxes being averaged do not line up with
            // the bands, and a box cut by a band's edge must still give the same average.
            EXPECT_EQ(Decode(path, 0, 12, 7, toGrey, kTinyBands), Decode(path, 0, 12, 7, toGrey));
        }
    }
}

TEST_F(TifFramesTest, DeepColourAlphaAndInkFramesBecomeEightBitColours)
{
    // FreeImage stretches 16-bit frames between their extremes and keeps alpha apart: these are
    // judged against the colours written.
    TTifSpec deep = Rgb(37, 23);
    deep.bits = 16;
    // Each 8-bit value is repeated in both bytes, so 200 is written as 51400 and its high byte is
    // again 200.
    deep.sample = [](uint32_t x, uint32_t y, uint16_t s) { return Channel(x, y, s) * 257; };
    TTifSpec alpha = Rgb(37, 23);
    alpha.samples = 4;
    alpha.alpha = true;
    // Alpha stays between 128 and 255: at x = 30, 180 & 127 is 52 and alpha is 203. Premultiplying
    // by a low alpha would lose more colour than the tolerance below allows.
    alpha.sample = [](uint32_t x, uint32_t y, uint16_t s) { return s == 3 ? 255 - (x * 6 & 0x7F) : Channel(x, y, s); };
    TTifSpec cmyk = Rgb(37, 23);
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.samples = 4;
    // Cyan, magenta and yellow of the colour, and a quarter of black.
    cmyk.sample = [](uint32_t x, uint32_t y, uint16_t s) { return s == 3 ? 64 : 255 - Channel(x, y, s); };
    const struct {
        const char* name;
        TTifSpec frame;
        std::function<QColor(uint32_t, uint32_t)> expected;
    } cases[] = {
        { "RGB of 16 bits", deep, [](uint32_t x, uint32_t y) { return QColor(Red(x, y), Green(x, y), Blue(x, y)); } },
        { "RGB and unassociated alpha", alpha,
            [](uint32_t x, uint32_t y) {
                return QColor(Red(x, y), Green(x, y), Blue(x, y), int(255 - (x * 6 & 0x7F)));
            } },
        { "CMYK", cmyk,
            [](uint32_t x, uint32_t y) {
                // Black ink of 64 leaves 191 of 255 of the light: a red of 100 is written as cyan
                // 155 and expected back as 100 * 191 / 255 = 74.
                return QColor(int(Red(x, y) * 191 / 255), int(Green(x, y) * 191 / 255), int(Blue(x, y) * 191 / 255));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Folder / "deep.tif";
        WriteTestTif(path, { c.frame });
        const QImage image = Decode(path, 0, 37, 23, false).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(37, 23));
        for (uint32_t y = 0; y < 23; ++y) {
            for (uint32_t x = 0; x < 37; ++x) {
                const QColor got = image.pixelColor(int(x), int(y)), want = c.expected(x, y);
                // Premultiplied alpha and the ink arithmetic round within a step or two.
                const bool near = std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2
                    && std::abs(got.blue() - want.blue()) <= 2 && got.alpha() == want.alpha();
                // ASSERT ends the test at the first wrong pixel, instead of reporting up to 851 of
                // them.
                ASSERT_TRUE(near) << x << "," << y << ": " << got.name(QColor::HexArgb).toStdString() << " for "
                                  << want.name(QColor::HexArgb).toStdString();
            }
        }
    }
}

TEST_F(TifFramesTest, ReductionAveragesEachBoxRatherThanPickingPixels)
{
    // A checkerboard of single black and white pixels.
    TTifSpec board = Rgb(64, 64);
    board.photometric = PHOTOMETRIC_MINISBLACK;
    board.samples = 1;
    // Picking one pixel per box could only give 0 or 255, while the mean of two white and two
    // black pixels is 127.5, expected as 128.
    board.sample = [](uint32_t x, uint32_t y, uint16_t) { return (x + y) % 2 ? 255u : 0u; };
    const std::string path = Folder / "board.tif";
    WriteTestTif(path, { board });
    const struct {
        uint32_t w, h;
        int low, high;
    } cases[] = {
        { 32, 32, 128, 128 }, // two by two: exactly half white
        { 21, 17, 100, 155 }, // boxes of 3 or 4 by 3 or 4 pixels: near half
        { 64, 64, 0, 255 }, // its own size: every pixel kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const QImage image = Decode(path, 0, c.w, c.h, false);
        ASSERT_EQ(image.size(), QSize(int(c.w), int(c.h)));
        int low = 255, high = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                low = std::min(low, qGray(image.pixel(x, y)));
                high = std::max(high, qGray(image.pixel(x, y)));
            }
        // A box of 3 by 3 holds 4 or 5 white pixels, so its mean is about 113 or 142; the bounds
        // of 100 and 155 leave room around both.
        EXPECT_GE(low, c.low);
        EXPECT_LE(high, c.high);
    }
    // Larger sizes are held at the frame's own.
    EXPECT_EQ(Decode(path, 0, 500, 900, false).size(), QSize(64, 64));

    // Shapes keep their place: the red top-left quarter of a white frame, reduced by 3 and 4.
    const std::string picture = Folder / "quarter.tif";
    WriteTif(picture, { { 300, 200, 300 } });
    const QImage reduced = Decode(picture, 0, 100, 50, false);
    // The red part ends at x = 150 and y = 100, which the reduction turns into 50 and 25. Both
    // divide evenly, so no box mixes the colours: (49, 24) is the last red pixel, and (50, 0) and
    // (0, 25) are the first white ones.
    for (const QPoint p : { QPoint(0, 0), QPoint(49, 24) })
        EXPECT_EQ(reduced.pixelColor(p), QColor(Qt::red));
    for (const QPoint p : { QPoint(50, 0), QPoint(0, 25), QPoint(99, 49) })
        EXPECT_EQ(reduced.pixelColor(p), QColor(Qt::white));
}

TEST_F(TifFramesTest, FramesOfAFileHaveTheirOwnSizes)
{
    const std::string path = Folder / "frames.tif";
    TTifSpec small = Rgb(10, 30);
    small.photometric = PHOTOMETRIC_MINISBLACK;
    small.samples = 1;
    WriteTestTif(path, { Rgb(37, 23), small });
    TTifFrames frames(path);
    TBands first, second;
    // The second frame is read before the first through the same object, so a size or pixel kind
    // kept from an earlier decode would show up in the checks below.
    frames.Decode(1, 10, 30, false, second.Sink(), "");
    frames.Decode(0, 37, 23, false, first.Sink(), "");
    EXPECT_EQ(second.Whole().size(), QSize(10, 30));
    EXPECT_TRUE(second.Whole().isGrayscale());
    EXPECT_EQ(first.Whole().size(), QSize(37, 23));
    EXPECT_EQ(first.Whole().pixelColor(5, 4), QColor(int(Red(5, 4)), int(Green(5, 4)), int(Blue(5, 4))));
    // The file has two frames, so index 2 is one past the end.
    EXPECT_THROW(frames.Decode(2, 1, 1, false, first.Sink(), ""), std::runtime_error);
}

TEST_F(TifFramesTest, ADamagedStripFailsWithLibtiffsReasonAfterTheBandsBeforeIt)
{
    TTifSpec frame = Rgb(40, 40);
    frame.rowsPerStrip = 4;
    const std::string path = Folder / "damaged.tif";
    WriteTestTif(path, { frame });
    {
        // The compressed bytes of strip 5 (rows 20 to 23) overwritten.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Both values have to be fetched while the file is still open in libtiff; it is closed
        // before the bytes are overwritten.
        const uint64_t offset = TIFFGetStrileOffset(tif, 5), count = TIFFGetStrileByteCount(tif, 5);
        TIFFClose(tif);
        // This mode changes bytes in place; opening with "w" would empty the file.
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        // The junk is exactly as long as the strip, so the other strips and the directory stay
        // intact.
        const std::string junk(static_cast<size_t>(count), '\xA7');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    TTifFrames frames(path, kTinyBands);
    TBands bands;
    try {
        frames.Decode(0, 40, 40, false, bands.Sink(), "Could not load frame 1 of the TIF file.");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 tests for a prefix: the caller's text, a space, then libtiff's
        // message, whose remaining words are left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not load frame 1 of the TIF file. ZIPDecode: ", 0), 0u)
            << e.what();
    }
    ASSERT_FALSE(bands.bands.empty());
    const QImage before = bands.Whole();
    // Rows 0 to 19 come from the five good strips, so no band may reach into row 20. The pixel
    // check after this also needs row 7 to have been delivered.
    EXPECT_LE(before.height(), 20);
    EXPECT_EQ(before.pixelColor(3, 7), QColor(int(Red(3, 7)), int(Green(3, 7)), int(Blue(3, 7))));
    // The file stays usable.
    TBands again;
    // A second decode through the same object must report the damage again. It gets its own TBands
    // because the first one already holds rows.
    EXPECT_THROW(frames.Decode(0, 40, 40, false, again.Sink(), ""), std::runtime_error);
}

TEST_F(TifFramesTest, DataThatEndsEarlyReadsAsBlankAndKindsOrSizesBeyondTheDecoderAreRefused)
{
    // 8 bytes of pixel data for a frame of 64 x 64.
    const std::string shortFrame = Folder / "short.tif";
    WriteGreyTifDeclaring(shortFrame, 64, 64, 8);
    const QImage image = Decode(shortFrame, 0, 64, 64, false);
    ASSERT_EQ(image.size(), QSize(64, 64));
    // The last pixel lies far beyond the 8 bytes present and must come out white, without an
    // exception.
    EXPECT_EQ(qGray(image.pixel(63, 63)), 255);

    const std::string threeBits = Folder / "three.tif";
    WriteUnloadableTif(threeBits);
    TTifFrames frames(threeBits);
    TBands bands;
    try {
        frames.Decode(0, 4, 4, false, bands.Sink(), "failure.");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // This refusal has a fixed text, and the caller's "failure." does not appear in it. The
        // constructor accepts the file; it is Decode that throws.
        EXPECT_STREQ(e.what(), "Could not load TIF file.");
    }
    // A file that cannot be opened already fails in the constructor.
    EXPECT_THROW(TTifFrames(Folder / "missing.tif"), std::runtime_error);

    // A row longer than one read may hold.
    const std::string wide = Folder / "wide.tif";
    WriteTestTif(wide, { Rgb(2000, 2) });
    TTifFrames wideFrames(wide, kTinyBands);
    try {
        wideFrames.Decode(0, 2000, 2, false, bands.Sink(), "failure.");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failure. Its rows of 2000 pixels are longer than can be decoded at once.");
    }

    // A tile larger than libtiff may allocate (64 x 64 colour pixels for 4 KiB).
    TTifSpec tiled = Rgb(20, 20);
    // A tile is stored at full size even when the frame is smaller: 64 * 64 * 3 samples make the
    // 12288 bytes named in the message below.
    tiled.tile = 64;
    const std::string bigTiles = Folder / "tiles.tif";
    WriteTestTif(bigTiles, { tiled });
    TTifFrames tileFrames(bigTiles, { 0, 200, 1 << 20, 4096 });
    try {
        tileFrames.Decode(0, 20, 20, false, bands.Sink(), "failure.");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // Compares libtiff's whole wording, so a libtiff release that phrases this message
        // differently makes the test fail.
        EXPECT_STREQ(e.what(),
            "failure. _TIFFmallocExt: Memory allocation of 12288 bytes is beyond the 4096 byte limit defined in open "
            "options");
    }
    // The same file decodes with the default limits, which shows that the limit caused the refusal
    // and not the file.
    EXPECT_EQ(Decode(bigTiles, 0, 20, 20, false).size(), QSize(20, 20));
}

} // namespace
} // namespace pb::test
