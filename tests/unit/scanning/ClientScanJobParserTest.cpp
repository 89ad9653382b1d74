/*
 * Covers the way from a client's scan request to the encoded picture: which requests the parser
 * refuses and what it reads from the others, how text is encoded for a PDF, how a scanned image is
 * reduced and re-encoded, and how it becomes a PDF page. Pictures are made in memory, encoded as
 * PNG and passed to the function under test; converted images are then decoded and judged by size,
 * bit depth and pixels, PDFs by their page box and metadata. The metadata tests set the shared
 * branding before they call ImageToPdf, which takes the author, producer and creator from it.
 */
#include "scanning/ClientScanJobParser.h"

#include "TestImages.h"
#include "core/AppUtils.h"
#include "core/Branding.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>

using namespace pb;
using namespace pb::test;

namespace {

struct ParserCase {
    const char* data;
    const char* error; // null: accepted
};

class ParserChecks : public ::testing::TestWithParam<ParserCase> { };

TEST_P(ParserChecks, RefuseWithTheFirstFailedRuleInOrder)
{
    const ParserCase& c = GetParam();
    // The message is compared and not just the exception type, because all refusals throw
    // std::invalid_argument and only the text tells which rule came first.
    if (c.error) {
        try {
            TClientScanJobParser parser(ParseJson(c.data));
            FAIL() << "accepted " << c.data;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error) << c.data;
        }
    } else {
        EXPECT_NO_THROW(TClientScanJobParser parser(ParseJson(c.data))) << c.data;
    }
}

// The rules run in the order name, pixel mode, resolution, output format, dither. Several rows
// break a later rule as well, to fix that order: pixel mode 3 with resolution 0 and format 4 must
// report the pixel mode. The row with dither 7, pixel mode 2 and format 3 is accepted and marks
// the upper limits. A negative dither passes, while a negative pixel mode or format does not, and
// a resolution given as a string counts as absent.
INSTANTIATE_TEST_SUITE_P(Table, ParserChecks,
    ::testing::Values(ParserCase { R"({})", "Scanner name is required" },
        // The scanner name is checked first, even when everything else is wrong too.
        ParserCase {
            R"({"pixel_mode":9,"resolution":0,"output_image_format":9,"dither":99})", "Scanner name is required" },
        ParserCase { R"({"scanner_name":"","resolution":300})", "Scanner name is required" },
        ParserCase { R"({"scanner_name":"test:0","pixel_mode":3,"resolution":0,"output_image_format":4})",
            "Invalid pixel mode" },
        ParserCase { R"({"scanner_name":"test:0","pixel_mode":-1,"resolution":300})", "Invalid pixel mode" },
        ParserCase { R"({"scanner_name":"test:0","pixel_mode":2,"output_image_format":4})", "Resolution is required" },
        ParserCase { R"({"scanner_name":"test:0","resolution":-300})", "Resolution is required" },
        ParserCase { R"({"scanner_name":"test:0","resolution":"300"})", "Resolution is required" },
        ParserCase { R"({"scanner_name":"test:0","resolution":300,"output_image_format":4,"dither":8})",
            "Invalid output image format" },
        ParserCase {
            R"({"scanner_name":"test:0","resolution":300,"output_image_format":-1})", "Invalid output image format" },
        ParserCase { R"({"scanner_name":"test:0","resolution":300,"dither":8})", TClientScanJobParser::kInvalidDither },
        ParserCase { R"({"scanner_name":"test:0","resolution":300,"dither":7,"pixel_mode":2,"output_image_format":3})",
            nullptr },
        ParserCase { R"({"scanner_name":"test:0","resolution":1,"dither":-5})", nullptr }));

TEST(ClientScanJobParser, DefaultsForAbsentKeys)
{
    const TClientScanJobParser parser(ParseJson(R"({"scanner_name":"test:0","resolution":75})"));
    EXPECT_EQ(parser.PixelColorMode(), pmColor);
    EXPECT_EQ(parser.Resolution(), 75);
    EXPECT_EQ(parser.ImageFormat(), ifJPG);
    EXPECT_EQ(parser.ScannerName(), "test:0");
    EXPECT_FALSE(parser.EnableDuplex());
    EXPECT_FALSE(parser.EnableFeeder());
    // One page, not zero: with the feeder on, a count of 0 or less scans until the feeder is
    // empty, as ScanJobHandlerTest shows.
    EXPECT_EQ(parser.FeederCount(), 1);
    EXPECT_EQ(parser.JpgCompressionQuality(), 100);
    EXPECT_EQ(parser.Threshold(), 128);
    EXPECT_EQ(parser.Dither(), 0);
    EXPECT_EQ(parser.PdfTitle(), "");
}

TEST(ClientScanJobParser, ReadsEveryKeyAndKeepsLowBits)
{
    const TClientScanJobParser parser(ParseJson(R"({"scanner_name":"Test:0","resolution":4294967596,
        "pixel_mode":2,"output_image_format":3,"enable_duplex":true,"enable_feeder":true,"feeder_count":-4,
        "jpg_compression_quality":356,"threshold":300,"dither":1,"pdf_title":"Invoice"})"));
    EXPECT_EQ(parser.ScannerName(), "Test:0");
    EXPECT_EQ(parser.Resolution(), 300); // 2^32 + 300 cut to 32 bits
    EXPECT_EQ(parser.PixelColorMode(), pmBlackAndWhite);
    EXPECT_EQ(parser.ImageFormat(), ifPDF);
    EXPECT_TRUE(parser.EnableDuplex());
    EXPECT_TRUE(parser.EnableFeeder());
    // A negative count is kept as it came, neither refused nor clamped.
    EXPECT_EQ(parser.FeederCount(), -4);
    EXPECT_EQ(parser.JpgCompressionQuality(), 356); // the encoder takes the low 8 bits itself
    // 300 - 256 = 44: the threshold is already cut to 8 bits by the parser, unlike the quality
    // above, which it passes on whole.
    EXPECT_EQ(parser.Threshold(), 44);
    EXPECT_EQ(parser.Dither(), 1);
    EXPECT_EQ(parser.PdfTitle(), "Invoice");
}

TEST(ClientScanJobParser, APdfTitleLongerThanADocumentHoldsIsRefused)
{
    const std::string acute = "\xC3\xA9"; // U+00E9: two bytes of UTF-16 each, behind two of the mark
    std::string halfOfAsMany;
    // 32766 characters of two bytes and the two-byte mark make 65534 bytes; one more character
    // makes 65536, past the limit of 65535. In UTF-8 that longer title has only 65534 bytes, so
    // the case also shows that the limit applies to the text as written in the document.
    for (int i = 0; i < 32766; ++i)
        halfOfAsMany += acute;
    const struct {
        const char* what;
        std::string title;
        bool accepted;
    } cases[] = {
        { "65535 ASCII bytes", std::string(65535, 'a'), true },
        { "65536 ASCII bytes", std::string(65536, 'a'), false },
        { "65534 bytes as UTF-16", halfOfAsMany, true },
        { "65536 bytes as UTF-16", halfOfAsMany + acute, false },
    };
    for (const auto& c : cases) {
        const Json data = { { "scanner_name", "test:0" }, { "resolution", 300 }, { "pdf_title", c.title } };
        if (c.accepted) {
            EXPECT_NO_THROW(TClientScanJobParser parser(data)) << c.what;
            continue;
        }
        try {
            TClientScanJobParser parser(data);
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), TClientScanJobParser::kInvalidPdfTitle) << c.what;
        }
    }
}

std::string Hex(const std::string& bytes)
{
    std::string text;
    char digits[3];
    for (const char c : bytes) {
        // Without the cast a byte such as 0xC3 could be a negative char and widen to FFFFFFC3, of
        // which the buffer would keep only "FF".
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

TEST(PdfTextString, PrintableAsciiAsItIsEverythingElseAsUtf16WithItsMark)
{
    // One character outside printable ASCII turns the whole string into UTF-16 behind the mark
    // FEFF. The pair D83D DE00 stands for U+1F600: less 0x10000 that leaves 0xF600, whose upper
    // bits 0x3D are added to D800 and lower ten bits 0x200 to DC00. Malformed UTF-8 never fails;
    // in these rows each bad byte becomes one FFFD, so the three bytes of a written surrogate give
    // three.
    const struct {
        std::string text;
        const char* expected; // hexadecimal, or null: the text itself
    } cases[] = {
        { "Invoice 7 (copy) \\ ~", nullptr }, { "", nullptr },
        { "Facture \xC3\xA9t\xC3\xA9",
            "FEFF00460061006300740075007200650020"
            "00E9007400E9" },
        { "\xE2\x82\xAC", "FEFF20AC" }, { "\xF0\x9F\x98\x80", "FEFFD83DDE00" }, // beyond the BMP: a surrogate pair
        { "a\tb", "FEFF006100090062" }, // control characters differ in PDFDocEncoding
        { std::string("a\0b", 3), "FEFF006100000062" }, { "\xC3", "FEFFFFFD" }, // cut short
        { "\xC0\xAF", "FEFFFFFDFFFD" }, // overlong
        { "\xED\xA0\x80", "FEFFFFFDFFFDFFFD" }, // a surrogate written as UTF-8
    };
    for (const auto& c : cases) {
        const std::string pdf = PdfTextString(c.text);
        // The null case compares with c.text as a std::string, so the lengths count too.
        if (c.expected)
            EXPECT_EQ(Hex(pdf), c.expected) << Hex(c.text);
        else
            EXPECT_EQ(pdf, c.text);
    }
}

// ---- ConvertScannedImage --------------------------------------------------------------------

struct ConvertCase {
    int format;
    int dither;
    FREE_IMAGE_FORMAT expectFormat;
    unsigned expectBpp;
};

class ConvertFormats : public ::testing::TestWithParam<ConvertCase> { };

TEST_P(ConvertFormats, SavesInTheFormatWithTheReduction)
{
    const ConvertCase& c = GetParam();
    const TestBitmap source = MakeRampBitmap(64, 16);
    const std::string png = EncodeBitmap(source.get(), FIF_PNG);
    const std::string out = ConvertScannedImage(png, c.format, c.dither, 128, 0);
    // An empty string is how ConvertScannedImage reports failure, so nothing below makes sense
    // without this check.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(FormatOf(out), c.expectFormat);
    const TestBitmap decoded = DecodeBitmap(out);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(FreeImage_GetWidth(decoded.get()), 64u);
    EXPECT_EQ(FreeImage_GetHeight(decoded.get()), 16u);
    EXPECT_EQ(FreeImage_GetBPP(decoded.get()), c.expectBpp);
}

// Dither 0 is the plain threshold and 1 to 7 are dithering methods, all ending in black and white;
// -1 skips the reduction, so the picture keeps its 24 bits.
INSTANTIATE_TEST_SUITE_P(EveryFormat, ConvertFormats,
    ::testing::Values(ConvertCase { kFreeImagePng, 0, FIF_PNG, 1 }, ConvertCase { kFreeImagePng, 1, FIF_PNG, 1 },
        ConvertCase { kFreeImagePng, 7, FIF_PNG, 1 }, ConvertCase { kFreeImagePng, -1, FIF_PNG, 24 },
        ConvertCase { kFreeImageTiff, 0, FIF_TIFF, 1 }, ConvertCase { kFreeImageTiff, 3, FIF_TIFF, 1 },
        ConvertCase { kFreeImageTiff, -1, FIF_TIFF, 24 },
        // JPEG has no 1-bit form: black and white arrives as 8-bit grey.
        ConvertCase { kFreeImageJpeg, 0, FIF_JPEG, 8 }, ConvertCase { kFreeImageJpeg, 2, FIF_JPEG, 8 },
        ConvertCase { kFreeImageJpeg, -1, FIF_JPEG, 24 }));

TEST(ConvertScannedImage, ThresholdSplitsTheRampAtItsValue)
{
    const TestBitmap source = MakeRampBitmap(512, 4); // left half: grey = x / 2
    const std::string png = EncodeBitmap(source.get(), FIF_PNG);
    // Two columns share each grey, so threshold 44 splits at column 88; the probes at 84 and 92
    // have greys 42 and 46. For 100 they are columns 196 and 204 with greys 98 and 102. 44 is also
    // what the parser makes of a requested 300.
    for (const int threshold : { 44, 100 }) {
        const TestBitmap out
            = DecodeBitmap(ConvertScannedImage(png, kFreeImagePng, 0, static_cast<uint8_t>(threshold), 0));
        ASSERT_TRUE(out);
        // Ramp columns below the threshold are black, those at or above it white.
        EXPECT_EQ(PixelAt(out.get(), 2 * threshold - 4, 1), (Rgb { 0, 0, 0 })) << threshold;
        EXPECT_EQ(PixelAt(out.get(), 2 * threshold + 4, 1), (Rgb { 255, 255, 255 })) << threshold;
    }
}

TEST(ConvertScannedImage, DitherMixesWhereThresholdIsFlat)
{
    // A mid grey is all white under threshold 100 but a mixture of both under Floyd-Steinberg.
    TestBitmap grey(FreeImage_Allocate(32, 32, 24));
    RGBQUAD mid { 128, 128, 128, 0 };
    FreeImage_FillBackground(grey.get(), &mid);
    const std::string png = EncodeBitmap(grey.get(), FIF_PNG);
    auto countBlack = [](FIBITMAP* b) {
        int black = 0;
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned x = 0; x < 32; ++x)
                black += PixelAt(b, x, y).r == 0;
        return black;
    };
    const TestBitmap thresholded = DecodeBitmap(ConvertScannedImage(png, kFreeImagePng, 0, 100, 0));
    const TestBitmap dithered = DecodeBitmap(ConvertScannedImage(png, kFreeImagePng, 1, 100, 0));
    ASSERT_TRUE(thresholded && dithered);
    EXPECT_EQ(countBlack(thresholded.get()), 0);
    // Of the 1024 pixels about half should be black, since grey 128 lies near the middle of 0 to
    // 255. The bounds are 212 either side of 512, which leaves room for the dither pattern but
    // rules out a flat result.
    EXPECT_GT(countBlack(dithered.get()), 300);
    EXPECT_LT(countBlack(dithered.get()), 724);
}

TEST(ConvertScannedImage, UnreadableInputOrUnknownDitherGivesNoBytes)
{
    EXPECT_EQ(ConvertScannedImage("", kFreeImagePng, 0, 128, 0), "");
    EXPECT_EQ(ConvertScannedImage("not an image at all", kFreeImagePng, 0, 128, 0), "");
    const TestBitmap source = MakeRampBitmap(8, 8);
    // The picture is valid here, so the dither value 8, one past the last known method, is the
    // only reason for the empty result.
    EXPECT_EQ(ConvertScannedImage(EncodeBitmap(source.get(), FIF_PNG), kFreeImagePng, 8, 128, 0), "");
}

// ---- ImageToPdf ------------------------------------------------------------------------------

std::string PngOfSize(unsigned width, unsigned height, unsigned bpp = 8)
{
    TestBitmap bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp)));
    // Bitmaps of up to 8 bits get an even grey palette: for 1 bit the entries are 0 and 255, for 8
    // bits entry i is grey i. Deeper bitmaps have no palette to fill.
    if (bpp <= 8) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
        for (unsigned i = 0; i < (1u << bpp); ++i)
            palette[i] = RGBQUAD { BYTE(i * 255 / ((1u << bpp) - 1)), BYTE(i * 255 / ((1u << bpp) - 1)),
                BYTE(i * 255 / ((1u << bpp) - 1)), 0 };
    }
    return EncodeBitmap(bitmap.get(), FIF_PNG);
}

struct PageCase {
    unsigned width, height, bpp;
    int xDpi, yDpi;
    const char* box;
};

class PdfPageSizes : public ::testing::TestWithParam<PageCase> { };

TEST_P(PdfPageSizes, FollowPixelsAndResolution)
{
    const PageCase& c = GetParam();
    const std::string pdf = ImageToPdf(PngOfSize(c.width, c.height, c.bpp), c.xDpi, c.yDpi, "t");
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(PdfMediaBox(pdf), c.box);
}

// Points are pixels * 72 / dpi, so 2550 pixels at 300 dpi give 612. Two halves are needed to show
// rounding to even: 3.5 becomes 4 under ordinary rounding too, but 2.5 would become 3 instead of
// 2. In the last row 1650 pixels at 150 dpi give 792, which fails if the horizontal resolution is
// used for both axes.
INSTANTIATE_TEST_SUITE_P(Table, PdfPageSizes,
    ::testing::Values(PageCase { 2550, 3300, 8, 300, 300, "612x792" }, // portrait letter
        PageCase { 3300, 2550, 8, 300, 300, "792x612" }, // landscape
        PageCase { 5, 5, 8, 144, 144, "2x2" }, // 2.5 pt: half to even
        PageCase { 7, 7, 8, 144, 144, "4x4" }, // 3.5 pt: half to even
        PageCase { 100, 50, 1, 72, 72, "100x50" }, // a 1-bit page
        PageCase { 2550, 1650, 8, 300, 150, "612x792" })); // each axis at its own resolution

TEST(ImageToPdf, CarriesTheMetadata)
{
    MutableBranding().productName = "Scan Product";
    MutableBranding().companyName = "Maker Ltd";
    const std::string pdf = ImageToPdf(PngOfSize(20, 20), 72, "Invoice 7");
    EXPECT_EQ(PdfLiteral(pdf, "Title"), "Invoice 7");
    EXPECT_EQ(PdfLiteral(pdf, "Author"), "Maker Ltd");
    EXPECT_EQ(PdfLiteral(pdf, "Producer"), "Scan Product " + GetVersionString());
    EXPECT_EQ(PdfLiteral(pdf, "Creator"), "Scan Product");
    // D:YYYYMMDDHHmmSS and the zone: Z, +HH'mm' or -HH'mm' (libharu writes Z00'00' for UTC).
    const std::string date = PdfLiteral(pdf, "CreationDate");
    // "D:" and 14 digits fill positions 0 to 15, so the zone is at position 16 and the string
    // needs at least 17 characters before it is read there.
    ASSERT_GE(date.size(), 17u) << date;
    EXPECT_EQ(date.substr(0, 4), "D:20");
    EXPECT_TRUE(std::all_of(date.begin() + 2, date.begin() + 16, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    })) << date;
    EXPECT_TRUE((date[16] == 'Z' || date[16] == '+' || date[16] == '-') && (date.size() == 17 || date[19] == '\''))
        << date;
}

TEST(ImageToPdf, MetadataBeyondPrintableAsciiIsWrittenAsUtf16)
{
    // The branding is shared by the whole test program, so the company name is put back as soon as
    // the document is written.
    const std::string saved = Branding().companyName;
    MutableBranding().companyName = "Soci\xC3\xA9t\xC3\xA9";
    const std::string pdf = ImageToPdf(PngOfSize(20, 20), 72, "Re\xC3\xA7u \xF0\x9F\x98\x80");
    MutableBranding().companyName = saved;
    // Such text is written as a hexadecimal string in angle brackets, so the test searches the
    // document's bytes for it.
    EXPECT_NE(pdf.find("/Title <FEFF0052006500E700750020D83DDE00>"), std::string::npos);
    EXPECT_NE(pdf.find("/Author <FEFF0053006F0063006900E9007400E9>"), std::string::npos);
}

TEST(ImageToPdf, EmptyTitleIsMadeFromTheTime)
{
    const std::string pdf = ImageToPdf(PngOfSize(20, 20), 72, "");
    const std::string title = PdfLiteral(pdf, "Title");
    ASSERT_EQ(title.size(), 24u) << title; // Scan-YYYY-MM-DD-HH-NN-SS
    EXPECT_EQ(title.substr(0, 5), "Scan-");
    // "Scan-" takes five characters and the time 19, which makes 24. The equality works both ways:
    // a hyphen must stand at positions 9, 12, 15, 18 and 21 and nowhere else after the prefix. The
    // digits depend on the clock and are left alone.
    for (size_t i = 5; i < title.size(); ++i)
        EXPECT_EQ(title[i] == '-', i == 9 || i == 12 || i == 15 || i == 18 || i == 21) << title;
}

TEST(ImageToPdf, EmptyOrBrokenInput)
{
    // No picture gives no document, while a broken picture or a zero resolution on either axis
    // throws. ConvertScannedImage differs: it answers unreadable input with an empty string.
    EXPECT_EQ(ImageToPdf("", 300, "x"), "");
    EXPECT_THROW(ImageToPdf("\x89PNG broken", 300, "x"), std::runtime_error);
    EXPECT_THROW(ImageToPdf(PngOfSize(4, 4), 0, "x"), std::runtime_error);
    EXPECT_THROW(ImageToPdf(PngOfSize(4, 4), 300, 0, "x"), std::runtime_error);
    // Metadata the document cannot hold is said to be so, not blamed on the picture.
    try {
        // One byte over the limit. The parser refuses such a title in a request, but ImageToPdf
        // can be called without it and has to report the problem itself.
        ImageToPdf(PngOfSize(4, 4), 300, std::string(kMaxPdfStringBytes + 1, 'a'));
        ADD_FAILURE() << "a title too long for the document was written";
    } catch (const std::runtime_error& e) {
        // The failures above throw the same type, so only the message shows that the metadata was
        // at fault.
        EXPECT_STREQ(e.what(), "Could not write the PDF document information");
    }
}

} // namespace
