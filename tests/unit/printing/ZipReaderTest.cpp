// The ZIP reader over a stream: entries found and written, the size cap with the partial file
// removed, damaged entries, a planted link at the target, and the extraction budget.

#include "printing/jobs/ZipReader.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestJobBodies.h"
#include "core/FileUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

// Runs the action and returns the text of the std::exception it throws, or an empty string when it
// finishes. An exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(ZipReader, OpensOnlyArchives)
{
    // The first input starts with the signature of a local file header but ends there, and the
    // second has no signature at all. Both must already fail in the constructor, before any entry
    // is asked for.
    for (const std::string& bytes : { std::string("PK\x03\x04 and no more"), std::string(5000, 'x') }) {
        TMemoryStream stream(bytes);
        const std::string error = ErrorOf([&] { TZipReader reader(stream); });
        EXPECT_FALSE(error.empty()) << bytes.size();
    }
    TMemoryStream stream(MakeZip({ { "a", "1" }, { "dir/b", "2" } }));
    TZipReader reader(stream);
    EXPECT_TRUE(reader.Contains("a"));
    EXPECT_TRUE(reader.Contains("dir/b"));
    // Names match whole and with case: "b" doesn't find "dir/b", and "A" doesn't find "a".
    EXPECT_FALSE(reader.Contains("b"));
    EXPECT_FALSE(reader.Contains("A"));
}

TEST(ZipReader, ExtractsWithinTheCap)
{
    TempFolder folder;
    const std::string data(100, 'd');
    // A hundred equal bytes deflate to far fewer than 99, so refusing both entries at a cap of 99
    // shows that the unpacked size is what counts.
    TMemoryStream stream(MakeZip({ { "stored", data, false, ZIP_CM_STORE }, { "deflated", data } }));
    TZipReader reader(stream);
    // An absent entry is reported by -1 rather than by an exception, and no empty file is left for
    // it.
    EXPECT_EQ(reader.Extract("missing", folder.Path(), 1000), -1);
    EXPECT_FALSE(FileExists(folder / "missing"));
    for (const std::string name : { "stored", "deflated" }) {
        SCOPED_TRACE(name);
        // The cap is inclusive: 100 bytes pass a limit of 100, and the return value is the number
        // of bytes written.
        EXPECT_EQ(reader.Extract(name, folder.Path(), 100), 100);
        EXPECT_EQ(ReadText(folder / name), data);
        // Over the cap: refused, and what was there before is gone too.
        EXPECT_EQ(ErrorOf([&] { reader.Extract(name, folder.Path(), 99); }),
            name + " is too large to extract: the limit is 99 bytes");
        EXPECT_FALSE(FileExists(folder / name));
    }
}

TEST(ZipReader, DamagedEntryLeavesNoFile)
{
    TempFolder folder;
    const std::string data = "the bytes of a stored entry";
    std::string zip = MakeZip({ { "entry", data, false, ZIP_CM_STORE } });
    // A stored entry lies in the archive byte for byte, so its data can be found and changed in
    // place. Flipping 0x20 turns the leading "t" into "T": the length still fits and the archive
    // still opens, but the checksum no longer matches, which shows only once the data is read.
    const size_t at = zip.find(data);
    ASSERT_NE(at, std::string::npos);
    zip[at] ^= 0x20;
    TMemoryStream stream(zip);
    TZipReader reader(stream);
    const std::string error = ErrorOf([&] { reader.Extract("entry", folder.Path(), 1000); });
    EXPECT_EQ(error.substr(0, 22), "Cannot extract entry: ") << error;
    EXPECT_FALSE(FileExists(folder / "entry"));
}

TEST(ZipReader, NeverWritesThroughALink)
{
    TempFolder folder;
    const std::string outside = folder / "outside";
    WriteText(outside, "untouched");
    MakePrivateFolders(folder / "work");
    // The link sits exactly where the entry would be written. Following it would replace the text
    // of the file outside the work folder, so Extract has to fail instead.
    ASSERT_EQ(::symlink(outside.c_str(), (folder / "work/entry").c_str()), 0);
    TMemoryStream stream(MakeZip({ { "entry", "new content" } }));
    TZipReader reader(stream);
    const std::string error = ErrorOf([&] { reader.Extract("entry", folder / "work", 1000); });
    EXPECT_EQ(error.substr(0, 35), "Cannot create entry in the work fol") << error;
    EXPECT_EQ(ReadText(outside), "untouched");
}

// Extraction and downloads into a work folder keep the free space that uploads keep.
TEST(ZipReader, BudgetIsTheFreeSpaceLessTheUploadReserve)
{
    TempFolder folder;
    struct statvfs fs { };
    ASSERT_EQ(::statvfs(folder.Path().c_str(), &fs), 0);
    // Both counts are in units of f_frsize. f_bavail is what unprivileged users may still take,
    // while the reserve is worked out from the size of the whole file system.
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    const uint64_t reserve = FreeSpaceReserve(static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
    const uint64_t budget = WritableBeyondReserve(folder.Path());
    // Others write on this file system meanwhile: allow some drift.
    constexpr uint64_t drift = 16u << 20;
    // Below the reserve the unsigned difference would wrap round, so there the budget is only held
    // to at most the drift of 16 MiB. With 10 MiB free above the reserve, for example, a budget of
    // about 10 MiB passes.
    if (free > reserve + drift) {
        EXPECT_NEAR(static_cast<double>(budget), static_cast<double>(free - reserve), drift);
    } else {
        EXPECT_LE(budget, drift);
    }
    // When the free space can't be read, the budget is zero, so nothing may be written.
    EXPECT_EQ(WritableBeyondReserve(folder / "missing"), 0u);
}

} // namespace
