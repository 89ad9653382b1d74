// TStream::CopyFrom between files (copied by the kernel) and wherever the kernel cannot copy (a
// memory stream on either side, an append-only target): the same bytes, the same positions
// afterwards, and a read error for a source that ends early.

#include "core/AppFileStream.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>

using namespace pb;
using namespace pb::test;

namespace {

// The term i / 251 keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is (1792 +
// 1) & 0xff = 1. A copy that is off by a whole block therefore shows up as different bytes.
std::string Pattern(int64_t n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int64_t i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// Reads through a stream of its own, so the position of the stream that wrote the file plays no
// part.
std::string FileText(const std::string& path)
{
    TFileStream in(path, O_RDONLY);
    in.SetPosition(0);
    return in.ReadString(in.Size());
}

// AppendFile has a meaning only for a target; as a source it would be built like File.
enum class Side { File, Memory, AppendFile };

// One copy. start and end count from the beginning of the base, from counts from the beginning of
// the window: in file_window_from_inside the first byte copied is base byte 4 + 1000 = 1004.
struct CopyCase {
    const char* name;
    Side source;
    Side target;
    int64_t baseSize;     ///< bytes of the base under the window
    // 0 and 0 stand for the whole base: file_whole_base expects all 5000 bytes.
    int64_t start, end;   ///< the window over the base
    int64_t from;         ///< the window position the copy starts at
    int64_t targetAt;     ///< the target's position (bytes already in it before)
    int64_t count;
    bool fails;           ///< the source ends before count bytes
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StreamCopy, SameBytesAndPositionsOnEveryPath)
{
    const CopyCase& c = GetParam();
    TempFolder folder;
    const std::string data = Pattern(c.baseSize);

    std::unique_ptr<TStream> base;
    if (c.source == Side::Memory) {
        base = std::make_unique<TMemoryStream>(data);
    } else {
        auto file = std::make_unique<TFileStream>(folder / "upload", O_RDWR | O_CREAT | O_EXCL);
        file->WriteBuffer(data.data(), c.baseSize);
        base = std::move(file);
    }
    // The window works on base by reference; base is declared earlier and so is destroyed later.
    TAppFileStream window(*base, c.start, c.end);
    window.SetPosition(c.from);

    const std::string before(static_cast<size_t>(c.targetAt), '#');
    std::unique_ptr<TStream> target;
    if (c.target == Side::Memory) {
        target = std::make_unique<TMemoryStream>(before);
    } else {
        target = std::make_unique<TFileStream>(folder / "raw", O_WRONLY | O_CREAT | O_EXCL);
        target->WriteBuffer(before.data(), c.targetAt);
        // This open has no O_CREAT: it relies on the file that the stream above has just created
        // and filled.
        if (c.target == Side::AppendFile)
            target = std::make_unique<TFileStream>(folder / "raw", O_WRONLY | O_APPEND);
    }
    // A fresh descriptor stands at offset 0 even with O_APPEND, so the seek is what puts the
    // target at targetAt.
    target->Seek(0, SeekOrigin::End);

    if (c.fails) {
        // Only the exception is checked, not how many bytes reached the target before it.
        EXPECT_THROW(target->CopyFrom(window, c.count), EStreamError);
        return;
    }
    EXPECT_EQ(target->CopyFrom(window, c.count), c.count);
    EXPECT_EQ(window.Position(), c.from + c.count);
    EXPECT_EQ(target->Position(), c.targetAt + c.count);
    const std::string expected = before + data.substr(static_cast<size_t>(c.start + c.from), static_cast<size_t>(c.count));
    // The file is read while target is still open, so the copied bytes must be there without a
    // close.
    const std::string got =
        c.target == Side::Memory ? static_cast<TMemoryStream&>(*target).Data() : FileText(folder / "raw");
    // Compared as a bool, so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size();
}

constexpr int64_t kBig = 3 * 1024 * 1024 + 17;  // more than one buffer of the user-space copy

// In the cases that end early the window reaches past its base: 4 to 200 promises 196 bytes, but a
// base of 100 holds only 96 from there. The names become parts of test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, StreamCopy,
    ::testing::Values(
        CopyCase{"file_window_at_offset_4", Side::File, Side::File, kBig, 4, kBig - 10, 0, 0, kBig - 14, false},
        CopyCase{"file_window_from_inside", Side::File, Side::File, kBig, 4, kBig - 10, 1000, 0, kBig - 1014, false},
        CopyCase{"file_into_written_target", Side::File, Side::File, 4096, 4, 4096, 0, 333, 4092, false},
        CopyCase{"file_short_file", Side::File, Side::File, 7, 4, 6, 0, 0, 2, false},
        CopyCase{"file_whole_base", Side::File, Side::File, 5000, 0, 0, 0, 0, 5000, false},
        CopyCase{"file_into_append_only", Side::File, Side::AppendFile, kBig, 4, kBig, 0, 10, kBig - 4, false},
        CopyCase{"file_into_memory", Side::File, Side::Memory, kBig, 4, kBig, 0, 10, kBig - 4, false},
        CopyCase{"memory_into_file", Side::Memory, Side::File, kBig, 4, kBig, 0, 10, kBig - 4, false},
        CopyCase{"file_ends_early", Side::File, Side::File, 100, 4, 200, 0, 0, 196, true},
        CopyCase{"big_file_ends_early", Side::File, Side::File, kBig, 4, kBig + 100, 0, 0, kBig + 96, true},
        CopyCase{"memory_ends_early", Side::Memory, Side::File, 100, 4, 200, 0, 0, 196, true}),
    [](const ::testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.name); });

TEST(StreamCopy, FileRegionIsTheBaseFileMovedByTheWindowStart)
{
    TempFolder folder;
    TFileStream file(folder / "f", O_RDWR | O_CREAT | O_EXCL);
    TAppFileStream window(file, 4, 40);
    TAppFileStream inner(window, 6, 20);
    // Neither -1 is an expected result, so a call that returned true without filling them in would
    // fail below.
    int fd = -1;
    int64_t offset = -1;
    ASSERT_TRUE(inner.FileRegion(fd, offset));
    EXPECT_EQ(fd, file.Handle());
    // The starts of nested windows add up: 4 for window and 6 for inner.
    EXPECT_EQ(offset, 10);

    TMemoryStream memory("abcdef");
    TAppFileStream overMemory(memory, 1, 3);
    // A window has a file region only if a file lies at the bottom; the range 1 to 3 itself is not
    // the reason.
    EXPECT_FALSE(overMemory.FileRegion(fd, offset));
    EXPECT_FALSE(memory.FileRegion(fd, offset));
}

} // namespace
