/*
 * Checks the life of a held work folder: made for one holder, removed with its contents, or
 * cleaned up later when its process died. Each test works below a TempFolder of its own, so the
 * counts that RemoveUnheldFolders returns cover only what that test put there. A folder held by
 * this process or another running one must survive that clean-up, while RemoveEveryHeldFolder
 * takes this process's folders even though they are held.
 */
#include "core/WorkFolder.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pb;
using pb::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// The dot is part of the second prefix, which is why printer.abcdef below does not match it.
const std::vector<std::string_view> kPrefixes = { "pfg", "print." };

// lstat does not follow links, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

TEST(WorkFolderTest, AHeldFolderIsPrivateAndGoesWithEverythingInItButWhatLinksLeadTo)
{
    TempFolder parent;
    WriteFile(parent / "outside.txt", "keep");
    THeldFolder folder = THeldFolder::MakeUnique("print.", parent.Path());
    ASSERT_TRUE(folder.Held());
    EXPECT_EQ(fs::path(folder.Path()).parent_path(), parent.Path());
    // Six characters of "print." and six that make the name unique.
    EXPECT_EQ(fs::path(folder.Path()).filename().string().size(), 12u);
    struct stat st { };
    ASSERT_EQ(::stat(folder.Path().c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::create_directories(folder.Path() + "/sub");
    WriteFile(folder.Path() + "/sub/document.pdf", "print data");
    // The link leads out of the folder: removal must delete the link and leave outside.txt alone.
    fs::create_symlink(parent / "outside.txt", folder.Path() + "/link");

    // Copied first, so that the checks below do not depend on what Path() gives once nothing is
    // held.
    const std::string path = folder.Path();
    THeldFolder moved = std::move(folder);
    EXPECT_FALSE(folder.Held());
    folder.Remove(); // holds nothing: no effect
    EXPECT_TRUE(Exists(path));
    moved.Remove();
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(parent / "outside.txt"));
    EXPECT_FALSE(moved.Held());

    EXPECT_THROW(THeldFolder::MakeAt(parent / "outside.txt"), std::system_error) << "never an existing entry";
    {
        const THeldFolder at = THeldFolder::MakeAt(parent / "pfg0123456789abcdef");
        EXPECT_TRUE(Exists(at.Path()));
    }
    EXPECT_FALSE(Exists(parent / "pfg0123456789abcdef")) << "removed by the destructor";
}

TEST(WorkFolderTest, TheCleanUpTakesUnheldFoldersOfThisUserOnly)
{
    TempFolder parent;
    struct Entry {
        const char* name;
        enum { Folder, File, Link } kind;
        bool removed;
    };
    // The last two names have the form of print.Ab12Cd, so only their kind, a file and a link,
    // keeps them from being removed.
    const Entry entries[] = {
        { "pfg0123456789abcdef0123456789abcdef", Entry::Folder, true },
        { "print.Ab12Cd", Entry::Folder, true },
        { "print.ab", Entry::Folder, false }, // too short for a held folder's name
        { "print.abc-def", Entry::Folder, false },
        { "printer.abcdef", Entry::Folder, false },
        { "tmp0123456789abcdef0123456789abcdef", Entry::Folder, false }, // another prefix
        { "print.abcdef", Entry::File, false },
        { "print.linked", Entry::Link, false },
    };
    fs::create_directory(parent / "target");
    WriteFile(parent / "target/file", "x");
    for (const Entry& e : entries) {
        const std::string path = parent / e.name;
        if (e.kind == Entry::Folder) {
            fs::create_directory(path);
            WriteFile(path + "/document.pdf", "left behind");
        } else if (e.kind == Entry::File) {
            WriteFile(path, "a file");
        } else {
            fs::create_directory_symlink(parent / "target", path);
        }
    }
    // Its name matches a prefix too; being held is all that saves it.
    const THeldFolder mine = THeldFolder::MakeUnique("print.", parent.Path());
    // Another user's folder (only root can make one here).
    const std::string others = parent / "print.Others";
    const bool withOthers = ::geteuid() == 0;
    if (withOthers) {
        fs::create_directory(others);
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }

    // The two entries marked true, and nothing else.
    EXPECT_EQ(RemoveUnheldFolders(kPrefixes, parent.Path()), 2u);
    for (const Entry& e : entries)
        EXPECT_EQ(Exists(parent / e.name), !e.removed) << e.name;
    EXPECT_TRUE(Exists(mine.Path())) << "held by this process";
    // Without root the folder was never made, so its absence is then the expected answer.
    EXPECT_EQ(Exists(others), withOthers);
    // Shows that the clean-up did not reach through print.linked into its target.
    EXPECT_TRUE(Exists(parent / "target/file"));
}

TEST(WorkFolderTest, AFolderOfAProcessThatDiedGoesAtTheNextCleanUpOnly)
{
    TempFolder parent;
    // The child reports its folder's path through this pipe once the document is written, so the
    // parent never looks too early.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another instance in the middle of a job: it holds its folder until it is killed.
        ::close(report[0]);
        THeldFolder folder = THeldFolder::MakeUnique("pfg", parent.Path());
        WriteFile(folder.Path() + "/document.pdf", "print data");
        const std::string path = folder.Path() + "\n";
        (void)!::write(report[1], path.data(), path.size());
        // The child must not leave this block: it would run the folder's destructor and then go on
        // with the parent's part of the test.
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    std::string path;
    char c = 0;
    // Ends at the newline, or at end of file if the child died first; the path is then empty and
    // the assertion below stops the test.
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        path += c;
    ::close(report[0]);
    ASSERT_FALSE(path.empty());

    EXPECT_EQ(RemoveUnheldFolders(kPrefixes, parent.Path()), 0u);
    EXPECT_TRUE(Exists(path + "/document.pdf")) << "a running process holds it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so the folder is still there, and waitpid has made sure that
    // its holder is gone.
    EXPECT_EQ(RemoveUnheldFolders(kPrefixes, parent.Path()), 1u);
    EXPECT_FALSE(Exists(path));
}

TEST(WorkFolderTest, TheEndOfTheProcessRemovesEveryHeldFolder)
{
    TempFolder parent;
    const THeldFolder a = THeldFolder::MakeUnique("print.", parent.Path());
    const THeldFolder b = THeldFolder::MakeUnique("office.", parent.Path());
    WriteFile(b.Path() + "/profile", "x");
    // Called while a and b are still in scope, and given neither folders nor prefixes: it must
    // find both by itself, even "office.", which is not in kPrefixes.
    RemoveEveryHeldFolder();
    EXPECT_FALSE(Exists(a.Path()));
    EXPECT_FALSE(Exists(b.Path()));
    EXPECT_TRUE(fs::is_empty(parent.Path()));
}

} // namespace
