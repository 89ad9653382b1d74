#include "platform/linux/PkexecElevation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace pb;

namespace {

class PkexecElevationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pb-elevation-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    /// A stand-in launcher that writes each argument it gets on a line of its own and ends with
    /// exitCode.
    std::string MakeLauncher(int exitCode) const
    {
        const std::string launcher = dir + "/launcher";
        // The quoted "$@" keeps an argument with blanks in one piece. The temporary stream is
        // closed at the end of the statement, which matters because Linux refuses to execute a
        // file still open for writing.
        std::ofstream(launcher) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir
                                << "/args'\nexit " << exitCode << "\n";
        chmod(launcher.c_str(), 0700);
        return launcher;
    }
    std::string Recorded() const
    {
        std::ifstream in(dir + "/args");
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir;
};

TEST_F(PkexecElevationTest, ArgumentsFollowTheLauncherAndProgramUnchanged)
{
    PkexecElevation elevation;
    EXPECT_EQ(elevation.BuildArguments("/opt/app/program", { "-c", "two words", "\"q\";rm -rf x" }),
        (std::vector<std::string> { "/usr/bin/pkexec", "/opt/app/program", "-c", "two words", "\"q\";rm -rf x" }));
}

TEST_F(PkexecElevationTest, ArgumentsReachTheLauncherOneByOne)
{
    PkexecElevation elevation(MakeLauncher(0));
    EXPECT_TRUE(elevation.RunElevated("/opt/app/program", { "-c", "two words", "$(touch x);'" }));
    EXPECT_EQ(Recorded(), "/opt/app/program\n-c\ntwo words\n$(touch x);'\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
}

TEST_F(PkexecElevationTest, OnlyExitStatusZeroIsSuccess)
{
    struct Case {
        std::string launcher;
        bool result;
    };
    const Case cases[] = {
        { "/bin/true", true },
        { "/bin/false", false },
        { MakeLauncher(126), false }, // authorisation refused
        { dir + "/does-not-exist", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        PkexecElevation elevation(c.launcher);
        EXPECT_EQ(elevation.RunElevated("/opt/app/program", { "-c" }), c.result);
    }
}

TEST_F(PkexecElevationTest, EmptyProgramStartsNothing)
{
    PkexecElevation elevation(MakeLauncher(0));
    EXPECT_FALSE(elevation.RunElevated("", { "-c" }));
    EXPECT_FALSE(std::filesystem::exists(dir + "/args"));
}

} // namespace
