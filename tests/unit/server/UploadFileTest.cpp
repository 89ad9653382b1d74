// Upload files: their lock, their free-space reserve, and the clean-up of files left by dead
// processes.

#include "server/UploadFile.h"

#include "TempFolder.h"
#include "core/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs fs { };
    ::statvfs(folder.c_str(), &fs);
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

TEST(UploadFileTest, ReserveIsTheLargerOfOneGibibyteAndFivePercent)
{
    EXPECT_EQ(FreeSpaceReserve(10ull << 30), 1ull << 30);
    EXPECT_EQ(FreeSpaceReserve(100ull << 30), 5ull << 30);
}

TEST(UploadFileTest, GrowsOnlyWhileTheReserveStaysFree)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/";
    // A file system of its own, so that other programs writing beside the test change nothing:
    // 1 MiB above the reserve when the file is empty, less by what the file holds.
    constexpr uint64_t kReserve = 1ull << 30;
    const TFreeSpaceProbe probe = [](int fd) {
        struct stat st { };
        ::fstat(fd, &st);
        return TFreeSpace { kReserve + (1u << 20) - static_cast<uint64_t>(st.st_size), 100ull << 30 };
    };
    TUploadFile file(kReserve, path, probe);
    const std::string chunk(64 * 1024, 'u');
    uint64_t written = 0;
    while (written < (64ull << 20) && file.Append(chunk.data(), chunk.size()))
        written += chunk.size();
    EXPECT_GE(written, 512u * 1024);
    EXPECT_LE(written, 2u << 20);
    EXPECT_EQ(file.Size(), written);
    file.Clear();
    EXPECT_EQ(file.Size(), 0u);
}

// The real file system's figures: a reserve above all the free space refuses the first byte.
TEST(UploadFileTest, ReadsTheFileSystemsFreeSpace)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/";
    TUploadFile roomy(0, path);
    EXPECT_TRUE(roomy.Append("x", 1));
    TUploadFile full(FreeBytes(path) + (1ull << 40), path);
    EXPECT_FALSE(full.Append("x", 1));
    EXPECT_EQ(full.Size(), 0u);
}

// Files held by a live connection (this process's, or another's) stay; the rest of this user's
// upload files go; other names are never touched.
TEST(UploadFileTest, StartRemovesOnlyUnlockedUploadFiles)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/";
    TUploadFile held({}, path);
    const std::string stale = path + "tmp0123456789ABCDEF0123456789ABCDEF";
    const std::string other = path + "tmp-not-an-upload";
    for (const auto& name : { stale, other })
        ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0600));
    // Another process's live upload file: a child holds its lock until told to go.
    const std::string foreign = path + "tmpFEDCBA9876543210FEDCBA9876543210";
    int ready[2];
    int quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(foreign.c_str(), O_CREAT | O_RDWR, 0600);
        ::flock(fd, LOCK_EX);
        char byte = 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(quit[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    EXPECT_EQ(RemoveStaleUploadFiles(path), 1u);
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(held.Path()));
    EXPECT_TRUE(Exists(foreign));
    EXPECT_TRUE(Exists(other));

    // Once the other process is gone, its file is stale too.
    (void)!::write(quit[1], &byte, 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(RemoveStaleUploadFiles(path), 1u);
    EXPECT_FALSE(Exists(foreign));
    for (const int fd : { ready[0], ready[1], quit[0], quit[1] })
        ::close(fd);
}

TEST(UploadFileTest, FileIsPrivateAndGoesWithItsObject)
{
    TempFolder folder;
    std::string name;
    {
        TUploadFile file({}, folder.Path() + "/");
        name = file.Path();
        struct stat st { };
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(name.substr(name.rfind('/') + 1).size(), 35u);
    }
    EXPECT_FALSE(Exists(name));
}

} // namespace
