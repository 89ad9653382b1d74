/*
 * Feeds a page assembler with scan frames made from a computed reference picture and compares the
 * finished page with it pixel by pixel. The parameterized test sends the same picture as grey,
 * colour and three-pass frames, at 8 and 16 bits, with variations in padding and in whether the
 * line count is known. Calls go in a fixed order: BeginFrame, Write and EndFrame for each frame,
 * then TakePage once. Separate tests cover one-bit input and input that must throw.
 */
#include "scanning/ScanPageAssembler.h"

#include "TestImages.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

using namespace pb;
using namespace pb::test;

namespace {

// The reference picture: pixel (x, y) has red 10x+y, green 100+x, blue 200-y (values mod 256).
Rgb Expected(int x, int y)
{
    // At the 13 by 9 size used below nothing wraps, and y stays under 10, so each pixel has its
    // own red value and a shifted pixel shows. Pixel (12, 8) is red 128, green 112, blue 192.
    return { (10 * x + y) & 0xFF, (100 + x) & 0xFF, (200 - y) & 0xFF };
}

// Bytes of one frame of the reference picture, line by line, each line padded to bytesPerLine.
std::string FrameBytes(TScanFrame format, int depth, int width, int height, int bytesPerLine)
{
    std::string bytes;
    for (int y = 0; y < height; ++y) {
        std::string line(static_cast<size_t>(bytesPerLine), '\x5A'); // padding is junk
        // The index counts samples, not bytes: at 16 bits, sample 5 lands at byte 10. Any depth
        // other than 8 takes the 16-bit path.
        auto put = [&](int index, int value) {
            if (depth == 8)
                line[static_cast<size_t>(index)] = static_cast<char>(value);
            else { // 16: the sample in the high byte, junk in the low byte, machine order
                // Red 128 becomes 0x8033; taking the wrong byte would give 0x33 everywhere and
                // fail the comparison.
                const uint16_t v = static_cast<uint16_t>(value << 8 | 0x33);
                std::memcpy(line.data() + 2 * index, &v, 2);
            }
        };
        for (int x = 0; x < width; ++x) {
            const Rgb c = Expected(x, y);
            switch (format) {
            case TScanFrame::Gray:
                put(x, c.r);
                break;
            case TScanFrame::Rgb:
                put(3 * x, c.r);
                put(3 * x + 1, c.g);
                put(3 * x + 2, c.b);
                break;
            case TScanFrame::Red:
                put(x, c.r);
                break;
            case TScanFrame::Green:
                put(x, c.g);
                break;
            case TScanFrame::Blue:
                put(x, c.b);
                break;
            }
        }
        bytes += line;
    }
    return bytes;
}

struct FrameCase {
    const char* name;
    std::vector<TScanFrame> frames;
    int depth;
    int padding; // extra bytes per line
    bool unknownLines;
};

class AssembleFrames : public ::testing::TestWithParam<FrameCase> { };

TEST_P(AssembleFrames, GiveTheReferencePicture)
{
    const FrameCase& c = GetParam();
    const int width = 13, height = 9;
    TScanPageAssembler assembler;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const TScanFrame format = c.frames[i];
        const int samples = format == TScanFrame::Rgb ? 3 : 1;
        TScanParameters p;
        p.format = format;
        p.lastFrame = i + 1 == c.frames.size();
        p.pixelsPerLine = width;
        // For rgb16 this is 13 * 3 * 16 / 8 = 78 bytes, for gray16padded 26 + 6 = 32.
        p.bytesPerLine = width * samples * c.depth / 8 + c.padding;
        // -1 stands for an unknown line count. All nine lines are still sent, so the height
        // checked below has to come from the data.
        p.lines = c.unknownLines ? -1 : height;
        p.depth = c.depth;
        assembler.BeginFrame(p);
        const std::string bytes = FrameBytes(format, c.depth, width, height, p.bytesPerLine);
        // Chunks of 5 bytes: lines arrive split and joined across writes.
        for (size_t at = 0; at < bytes.size(); at += 5)
            assembler.Write(
                reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min<size_t>(5, bytes.size() - at));
        assembler.EndFrame();
    }
    const TPageBitmap page = assembler.TakePage();
    ASSERT_TRUE(page);
    ASSERT_EQ(FreeImage_GetWidth(page.get()), unsigned(width));
    ASSERT_EQ(FreeImage_GetHeight(page.get()), unsigned(height));
    // The first frame settles the kind of page. 16-bit input is still expected to end as 8 bits
    // per sample, hence 8 or 24 bits per pixel.
    const bool grey = c.frames[0] == TScanFrame::Gray;
    EXPECT_EQ(FreeImage_GetBPP(page.get()), grey ? 8u : 24u);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb e = Expected(x, y);
            ASSERT_EQ(PixelAt(page.get(), unsigned(x), unsigned(y)), (grey ? Rgb { e.r, e.r, e.r } : e))
                << x << "," << y;
        }
}

// The three-pass cases vary the colour order, so a pass must be placed by its format, not its
// position. The names become test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AssembleFrames,
    ::testing::Values(FrameCase { "gray8", { TScanFrame::Gray }, 8, 0, false },
        FrameCase { "rgb8", { TScanFrame::Rgb }, 8, 0, false },
        FrameCase { "rgb16", { TScanFrame::Rgb }, 16, 0, false },
        FrameCase { "gray16padded", { TScanFrame::Gray }, 16, 6, false },
        FrameCase { "rgbPadded", { TScanFrame::Rgb }, 8, 5, false },
        FrameCase { "rgbUnknownLines", { TScanFrame::Rgb }, 8, 0, true },
        FrameCase { "threePass", { TScanFrame::Red, TScanFrame::Green, TScanFrame::Blue }, 8, 0, false },
        FrameCase { "threePassGBR", { TScanFrame::Green, TScanFrame::Blue, TScanFrame::Red }, 8, 3, false },
        FrameCase { "threePassUnknown16", { TScanFrame::Blue, TScanFrame::Red, TScanFrame::Green }, 16, 0, true }),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ScanPageAssembler, OneBitGreyHasSetBitsBlack)
{
    // 10 pixels: bits 1010000011 then padding; one line, and a second line all set.
    TScanPageAssembler assembler;
    TScanParameters p;
    p.format = TScanFrame::Gray;
    p.depth = 1;
    p.pixelsPerLine = 10;
    // Ten pixels need two bytes, so the third byte of each line is padding.
    p.bytesPerLine = 3;
    p.lines = 2;
    assembler.BeginFrame(p);
    const uint8_t bytes[] = { 0xA0, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF };
    assembler.Write(bytes, sizeof bytes);
    assembler.EndFrame();
    const TPageBitmap page = assembler.TakePage();
    // The highest bit comes first: 0xA0 is 10100000 for pixels 0 to 7, and the top two bits of
    // 0xC0 give pixels 8 and 9.
    const int expected[] = { 0, 255, 0, 255, 255, 255, 255, 255, 0, 0 };
    for (unsigned x = 0; x < 10; ++x) {
        EXPECT_EQ(PixelAt(page.get(), x, 0).r, expected[x]) << x;
        EXPECT_EQ(PixelAt(page.get(), x, 1).r, 0) << x;
    }
}

TEST(ScanPageAssembler, RefusesWhatItCannotRead)
{
    // One parameter set is changed step by step, so each case inherits the fields set before it.
    TScanParameters p;
    p.pixelsPerLine = 10;
    p.bytesPerLine = 10;
    p.lines = 1;
    p.depth = 4;
    EXPECT_THROW(TScanPageAssembler().BeginFrame(p), std::runtime_error);
    p.depth = 8;
    p.format = TScanFrame::Rgb; // 30 bytes of samples do not fit a 10-byte line
    EXPECT_THROW(TScanPageAssembler().BeginFrame(p), std::runtime_error);
    // A page without lines.
    TScanPageAssembler empty;
    // No Write follows; with the line count unknown, the lack of lines is expected to surface in
    // TakePage, not in EndFrame.
    p.format = TScanFrame::Gray;
    p.lines = -1;
    empty.BeginFrame(p);
    empty.EndFrame();
    EXPECT_THROW(empty.TakePage(), std::runtime_error);
    // A grey frame cannot follow a colour pass.
    TScanPageAssembler mixed;
    p.format = TScanFrame::Red;
    mixed.BeginFrame(p);
    mixed.EndFrame();
    p.format = TScanFrame::Gray;
    EXPECT_THROW(mixed.BeginFrame(p), std::runtime_error);
}

} // namespace
