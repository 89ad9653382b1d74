/*
 * Checks that a lock file in the runtime folder admits one holder per program identifier and
 * display, using a forked child as the second process.
 */
#include "platform/linux/FlockSingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace pb;

TEST(FlockSingleInstance, OneHolderPerIdentifierAndSession)
{
    char tmpl[] = "/tmp/pb-run-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("DISPLAY", ":7", 1);
    FlockSingleInstance first("pagebridge");
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_EQ(first.Path().rfind(dir + "/pagebridge.", 0), 0u);

    // Another process of the same session is refused; another identifier or display is not.
    const pid_t child = fork();
    if (child == 0) {
        FlockSingleInstance same("pagebridge");
        FlockSingleInstance other("other-program");
        // The display is changed between constructions, yet "same" must still be refused
        // afterwards: an instance keeps the session it was built in.
        setenv("DISPLAY", ":8", 1);
        FlockSingleInstance otherSession("pagebridge");
        // The exit status carries the result, and _exit keeps the child out of the parent's
        // remaining test run.
        _exit((!same.TryAcquire() && other.TryAcquire() && otherSession.TryAcquire()) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove_all(dir);
    unsetenv("DISPLAY");
}
