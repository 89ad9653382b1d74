#include "core/AppFileStream.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace pb;

namespace {

// Byte i has the value i, which stays unique up to 256 bytes.
TMemoryStream Bytes(int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    std::iota(s.begin(), s.end(), 0);
    return TMemoryStream(s);
}

struct SeekCase {
    const char* name;
    int64_t start, end;
    int64_t offset;
    SeekOrigin origin;
    int64_t expectedBase;
    int64_t expectedResult;
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowSeek : public ::testing::TestWithParam<SeekCase> { };

TEST_P(WindowSeek, LandsOnBaseOffset)
{
    const SeekCase& c = GetParam();
    TMemoryStream base = Bytes(100);
    TAppFileStream window(base, c.start, c.end);
    // Puts the base at the window's start, so that the cases relative to the current position have
    // a known origin.
    window.SetPosition(0);
    EXPECT_EQ(window.Seek(c.offset, c.origin), c.expectedResult);
    EXPECT_EQ(base.Position(), c.expectedBase);
    EXPECT_EQ(window.Position(), c.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowSeek,
    ::testing::Values(SeekCase { "whole_base_from_end", 0, 0, -10, SeekOrigin::End, 90, 90 },
        SeekCase { "from_beginning", 4, 94, 0, SeekOrigin::Beginning, 4, 0 },
        SeekCase { "from_end", 4, 94, -22, SeekOrigin::End, 72, 68 },
        SeekCase { "from_current", 4, 94, 10, SeekOrigin::Current, 14, 10 },
        SeekCase { "backwards_from_current", 4, 94, -4, SeekOrigin::Current, 0, -4 }),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(AppFileStream, SizeIsEndMinusStartOrTheWholeBase)
{
    TMemoryStream base = Bytes(100);
    EXPECT_EQ(TAppFileStream(base, 0, 0).Size(), 100);
    EXPECT_EQ(TAppFileStream(base, 4, 94).Size(), 90);
    EXPECT_EQ(TAppFileStream(base, 0, 30).Size(), 30);
    // Equal offsets other than 0, 0 make an empty window, not the whole base.
    EXPECT_EQ(TAppFileStream(base, 5, 5).Size(), 0);
}

TEST(AppFileStream, NestedWindowsMapToTheBase)
{
    TMemoryStream base = Bytes(100);
    TAppFileStream outer(base, 4, 94);
    // The inner offsets count from the outer start, so this window covers base 8 to 58. Ten before
    // its end is inner 40, outer 44 and base 48.
    TAppFileStream inner(outer, 4, 54);
    EXPECT_EQ(inner.Size(), 50);
    inner.SetPosition(0);
    EXPECT_EQ(base.Position(), 8);
    EXPECT_EQ(inner.Seek(-10, SeekOrigin::End), 40);
    EXPECT_EQ(base.Position(), 48);
    unsigned char b = 0;
    inner.ReadBuffer(&b, 1);
    EXPECT_EQ(b, 48);
}

TEST(AppFileStream, ReadsAreNotCutAtTheWindowEnd)
{
    TMemoryStream base = Bytes(200);
    TAppFileStream window(base, 4, 94);
    // Window position 85 is base 89. Only 5 bytes remain before the end at 94, yet all 20 are
    // read, up to base 108.
    window.SetPosition(85);
    std::string got(20, '\0');
    EXPECT_EQ(window.Read(got.data(), 20), 20);
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 89);
    EXPECT_EQ(static_cast<unsigned char>(got[19]), 108);
}

TEST(AppFileStream, PositionBeforeAnySeekIsBaseMinusStart)
{
    TMemoryStream base = Bytes(100);
    TAppFileStream window(base, 4, 94);
    // Creating the window doesn't move the base, which still stands at 0, so the position is 0 -
    // 4.
    EXPECT_EQ(window.Position(), -4);
}

TEST(AppFileStream, IsReadOnlyAndLeavesTheBaseUsable)
{
    TMemoryStream base = Bytes(100);
    {
        TAppFileStream window(base, 4, 94);
        window.SetPosition(0);
        const char byte = 'x';
        EXPECT_THROW(window.Write(&byte, 1), EStreamError);
        EXPECT_THROW(window.SetSize(10), EStreamError);
    }
    // The rejected calls left size and content untouched, and the base still reads after the
    // window is gone.
    EXPECT_EQ(base.Size(), 100);
    EXPECT_EQ(static_cast<unsigned char>(base.Data()[4]), 4);
    base.SetPosition(99);
    unsigned char last = 0;
    base.ReadBuffer(&last, 1);
    EXPECT_EQ(last, 99);
}

TEST(AppFileStream, OffsetsBeyondTwoGibibytesStayExact)
{
    // A sparse file stands for a frame larger than 2 GiB without writing it.
    char path[] = "/tmp/pb-window-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    TFileStream base(fd);
    const int64_t big = (int64_t { 5 } << 30) + 123;
    base.SetSize(big);
    base.SetPosition(big - 1);
    const char marker = 'Z';
    base.WriteBuffer(&marker, 1);
    TAppFileStream window(base, 4, big - 10);
    EXPECT_EQ(window.Size(), big - 14);
    EXPECT_EQ(window.Seek(9, SeekOrigin::End), big - 14 + 9 - 0);
    EXPECT_EQ(base.Position(), big - 1);
    char got = 0;
    window.ReadBuffer(&got, 1);
    EXPECT_EQ(got, 'Z');
}

} // namespace
