// What an elevated "-c" run (root, started through pkexec for a user) does in that user's data
// folder: it writes and hands over only files it made itself, never a file that a link planted by
// the user leads to.

#include "core/FileUtils.h"

#include "TempFolder.h"
#include "TestFiles.h"
#include "certificates/Certificates.h"
#include "platform/linux/JsonLinesEventLog.h"
#include "settings/ConfigManager.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pb {
namespace {

using test::ReadText;
using test::TempFolder;
using test::WriteText;

constexpr uid_t kUser = 4321; // the user the run works for; no account is needed for chown

struct stat StatOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class ElevatedCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "plays the elevated run: needs root";
        m_userFolder = m_dir / "user";
        MakePrivateFolders(m_userFolder);
        ASSERT_EQ(::chown(m_userFolder.c_str(), kUser, kUser), 0);
        // A file of root's outside the user's reach, as /etc/shadow would be.
        m_target = m_dir / "root-only";
        WriteText(m_target, "root's own\n");
        ASSERT_EQ(::chmod(m_target.c_str(), 0600), 0);
    }

    void ExpectTargetUntouched()
    {
        const struct stat st = StatOf(m_target);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadText(m_target), "root's own\n");
    }

    TempFolder m_dir;
    std::string m_userFolder;
    std::string m_target;
};

TEST_F(ElevatedCopyTest, LinkPlantedInPlaceOfAFileIsNeverFollowed)
{
    struct TCase {
        const char* name;
        std::string fileName;
        std::function<void(const std::string& folder, const std::string& path)> step;
    } cases[] = {
        { "event log", "events.jsonl",
            [](const std::string&, const std::string& path) {
                JsonLinesEventLog log(path, "source");
                log.Write(EventType::Information, "written by the elevated run");
            } },
        { "settings lock", TConfigManager::GetConfigFileName() + ".lock",
            [](const std::string& folder, const std::string&) {
                TConfigManager::InitAt(folder + "/");
                EXPECT_ANY_THROW(TConfigManager::SetString("Port", "8443"));
            } },
        { "vault hand-over", "vault.db",
            [](const std::string&, const std::string& path) { EXPECT_FALSE(GiveFileToUser(path, kUser)); } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_userFolder + "/" + c.fileName;
        ASSERT_EQ(::symlink(m_target.c_str(), path.c_str()), 0);
        ASSERT_EQ(::lchown(path.c_str(), kUser, kUser), 0);
        c.step(m_userFolder, path);
        ExpectTargetUntouched();
        ::unlink(path.c_str());
    }
}

TEST_F(ElevatedCopyTest, OnlyOwnRegularFilesWithOneNameAreHandedOver)
{
    const std::string own = m_userFolder + "/own";
    WriteText(own, "made by the run");
    const std::string secondName = m_userFolder + "/second-name";
    ASSERT_EQ(::link(m_target.c_str(), secondName.c_str()), 0);
    const std::string others = m_userFolder + "/others";
    WriteText(others, "another user's");
    ASSERT_EQ(::chown(others.c_str(), 999, 999), 0);
    const std::string fifo = m_userFolder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        const char* name;
        std::string path;
        bool handed;
        uid_t owner;
    } cases[] = {
        { "a file the run made", own, true, kUser },
        { "a second name of root's file", secondName, false, 0 },
        { "another user's file", others, false, 999 },
        { "a FIFO (the open must not block)", fifo, false, 0 },
        { "a missing file", m_userFolder + "/missing", false, 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GiveFileToUser(c.path, kUser), c.handed);
        if (::access(c.path.c_str(), F_OK) == 0) {
            EXPECT_EQ(StatOf(c.path).st_uid, c.owner);
        }
    }
    ExpectTargetUntouched();
}

// The folders where an elevated run may write what it hands to other programs (the system-wide
// CA copy the trust stores install from).
TEST_F(ElevatedCopyTest, GuardedPathsAreThoseOnlyRootCanChange)
{
    const std::string root = std::filesystem::canonical(m_dir.Path()).string();
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = root + "/" + name;
        MakeFolders(path, 0755);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    };
    const std::string plain = folder("plain", 0755, 0);
    const std::string sticky = folder("sticky", 01777, 0);
    const std::string open = folder("open", 0777, 0);
    const std::string inUsers = folder("user/root-owned", 0755, 0); // below the user's folder
    const std::string link = root + "/link";
    ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
    struct TCase {
        const char* name;
        std::string path;
        std::optional<std::string> guarded;
    } cases[] = {
        { "root's folder", plain + "/ca.cer", plain + "/ca.cer" },
        { "a link to it, resolved", link + "/ca.cer", plain + "/ca.cer" },
        { "dots, resolved", plain + "/../plain/ca.cer", plain + "/ca.cer" },
        { "a sticky folder that all may write", sticky + "/ca.cer", sticky + "/ca.cer" },
        { "a folder that all may write", open + "/ca.cer", std::nullopt },
        { "below a folder that all may write", folder("open/inner", 0755, 0) + "/ca.cer", std::nullopt },
        { "the user's folder", m_userFolder + "/ca.cer", std::nullopt },
        { "root's folder in the user's folder", inUsers + "/ca.cer", std::nullopt },
        { "a missing folder", root + "/missing/ca.cer", std::nullopt },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GuardedPath(c.path), c.guarded) << c.name;
}

// The steps that write in the user's folder still leave what they made to the user.
TEST_F(ElevatedCopyTest, FilesTheRunMakesBecomeTheUsers)
{
    {
        JsonLinesEventLog log(m_userFolder + "/events.jsonl", "source");
        log.Write(EventType::Information, "written by the elevated run");
    }
    TConfigManager::InitAt(m_userFolder + "/");
    TConfigManager::SetString("Port", "8443");
    const int fd = OpenFileInFolder(m_userFolder + "/made", O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const std::string& name : std::vector<std::string> { "events.jsonl", TConfigManager::GetConfigFileName(),
             TConfigManager::GetConfigFileName() + ".lock", std::string("made") }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StatOf(m_userFolder + "/" + name).st_uid, kUser);
    }
}

} // namespace
} // namespace pb
