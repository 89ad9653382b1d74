/*
 * Checks a registry kept in an INI-like text file: sections are the keys, and name=value lines are
 * the values. Tests place text in a file within a temporary folder, read it through FileRegistry,
 * or write through it and compare the whole file. The last test installs such a registry globally
 * and reads the installation folder through it.
 */
#include "platform/linux/FileRegistry.h"

#include "core/AppUtils.h"
#include "core/Branding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace pb;

namespace {

class FileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/pb-registry-XXXXXX";
        dir = mkdtemp(tmpl);
        // Only the folder exists at this point; the file appears when a test or the registry
        // writes it.
        path = dir + "/registry.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // registry reads it.
    void WriteFile(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string ReadFile() const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir;
    std::string path;
};

// Blanks and carriage returns around section names, value names and values are dropped, while the
// blank inside "/opt/my app" stays. Lines without meaning are skipped. Names are case-sensitive,
// and an empty value reads as "" where an absent one gives nullopt.
TEST_F(FileRegistryTest, ReadsWhatTheInstallerWrote)
{
    WriteFile("# written by the installer\r\n"
              "[Software/Other/v1]\n"
              "InstallationDir=/wrong\n"
              "\n"
              "  [ Software/Dorvik/MyApp/v1 ]  \r\n"
              "; comment\n"
              "junk line\n"
              "  InstallationDir =  /opt/my app  \r\n"
              "Empty=\n");
    FileRegistry registry(path);
    EXPECT_EQ(registry.ReadString("Software/Dorvik/MyApp/v1", "InstallationDir"), "/opt/my app");
    EXPECT_EQ(registry.ReadString("Software/Dorvik/MyApp/v1", "Empty"), "");
    EXPECT_EQ(registry.ReadString("Software/Other/v1", "InstallationDir"), "/wrong");
    EXPECT_EQ(registry.ReadString("Software/Dorvik/MyApp/v1", "installationdir"), std::nullopt);
    EXPECT_EQ(registry.ReadString("software/dorvik/myapp/v1", "InstallationDir"), std::nullopt);
    EXPECT_EQ(registry.ReadString("Software/Dorvik/MyApp/v2", "InstallationDir"), std::nullopt);
}

TEST_F(FileRegistryTest, MissingFileHoldsNothing)
{
    FileRegistry registry(path);
    EXPECT_EQ(registry.ReadString("Software/A/v1", "InstallationDir"), std::nullopt);
    // A folder in place of the file is treated like a missing file: the read gives nothing and
    // does not throw.
    FileRegistry folderAsFile(dir);
    EXPECT_EQ(folderAsFile.ReadString("Software/A/v1", "InstallationDir"), std::nullopt);
}

TEST_F(FileRegistryTest, WritesReplaceAndAddKeepingOtherLines)
{
    WriteFile("# keep me\n[Software/A/v1]\nOther=1\nInstallationDir=/old\n\n[Software/B/v1]\nX=2\n");
    FileRegistry registry(path);
    registry.WriteString("Software/A/v1", "InstallationDir", "/new");
    registry.WriteString("Software/A/v1", "Added", "a=b");
    registry.WriteString("Software/C/v1", "InstallationDir", "/c");
    // The replaced value keeps its place, the added one goes to the end of its section before the
    // blank line, and the new section follows at the end of the file. "Added=a=b" reads back as
    // "a=b" because the line is split at the first equals sign.
    EXPECT_EQ(ReadFile(),
        "# keep me\n[Software/A/v1]\nOther=1\nInstallationDir=/new\nAdded=a=b\n\n"
        "[Software/B/v1]\nX=2\n\n[Software/C/v1]\nInstallationDir=/c\n");
    EXPECT_EQ(registry.ReadString("Software/A/v1", "InstallationDir"), "/new");
    EXPECT_EQ(registry.ReadString("Software/A/v1", "Added"), "a=b");
    EXPECT_EQ(registry.ReadString("Software/B/v1", "X"), "2");

    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary left
}

TEST_F(FileRegistryTest, TextsThatWouldNotReadBackAreRefused)
{
    FileRegistry registry(path);
    struct Case {
        const char* key;
        const char* name;
        const char* value;
    };
    // Written as they are, these would read back as something else: "v\nX=y" would become two
    // entries, " v" would lose its blank, "a=b" would be split too early and "#N" would be a
    // comment.
    const Case cases[] = {
        { "", "Name", "v" },
        { "Software/A", "", "v" },
        { "Software/A", "N", "v\nX=y" },
        { "Software]A", "N", "v" },
        { "Software/A", "a=b", "v" },
        { "Software/A", "#N", "v" },
        { "Software/A", "N", " v" },
        { "Software/A\n[B]", "N", "v" },
        { "Software/A", "[N", "v" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "|" + c.name + "|" + c.value);
        EXPECT_THROW(registry.WriteString(c.key, c.name, c.value), ERegistryError);
    }
    // The refusal comes before any writing, so not even an empty file is created.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileRegistryTest, UnwritableFolderIsAWriteError)
{
    // The parent folder does not exist, and the registry does not create it.
    FileRegistry registry(dir + "/missing/registry.ini");
    try {
        registry.WriteString("Software/A/v1", "N", "v");
        FAIL() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Registry write error");
    }
}

TEST_F(FileRegistryTest, DefaultFileLiesBesideTheExecutable)
{
    // canonical follows the /proc link to the real executable, so the result does not depend on
    // the working directory.
    const auto exeFolder = std::filesystem::canonical("/proc/self/exe").parent_path();
    EXPECT_EQ(FileRegistry().Path(), (exeFolder / "registry.ini").string());
}

TEST_F(FileRegistryTest, InstallationFolderReadsThroughIt)
{
    // Branding and the current registry are global, so both are put back for the tests that
    // follow. The registry pointer must be restored before the local object goes out of scope.
    TBranding saved = Branding();
    MutableBranding().shortCompanyName = "Dorvik";
    MutableBranding().internalName = "MyApp";
    FileRegistry registry(path);
    registry.WriteString(GetInstallationRegistryKey(), "InstallationDir", "/opt/myapp");
    Registry* previous = SetRegistry(&registry);
    // The stored path has no trailing slash; the returned folder has one.
    EXPECT_EQ(GetInstallationFolder(), "/opt/myapp/");
    SetRegistry(previous);
    MutableBranding() = saved;
}

} // namespace
