#include "platform/linux/Process.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pb;
using namespace std::chrono;

namespace {

struct ProcessCase {
    const char* name;
    const char* script;
    // Zero means no limit.
    milliseconds timeout;
    // Expected to be -1 when the timeout ended the run.
    int exitStatus;
    bool timedOut;
    milliseconds atMost;
};

void PrintTo(const ProcessCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessTest : public ::testing::TestWithParam<ProcessCase> { };

TEST_P(ProcessTest, EndsAsTheChildDoesOrAtTheTimeout)
{
    const ProcessCase& c = GetParam();
    TProcessOptions options;
    options.timeout = c.timeout;
    const auto start = steady_clock::now();
    const TProcessResult result = RunProcess({ "/bin/sh", "-c", c.script }, options);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_LT(took, c.atMost);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessTest,
    ::testing::Values(ProcessCase { "exit_status", "exit 3", 5000ms, 3, false, 3000ms },
        ProcessCase { "too_long", "sleep 5", 200ms, -1, true, 2000ms },
        ProcessCase { "silent_but_running", "exec >&- 2>&-; sleep 5", 300ms, -1, true, 2000ms },
        ProcessCase { "ended_while_a_child_holds_the_output", "sleep 5 & exit 0", 4000ms, 0, false, 2000ms },
        ProcessCase { "no_limit", "sleep 0.3; exit 4", 0ms, 4, false, 3000ms }),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(ProcessOutputTest, CollectsStandardOutputAndError)
{
    const TProcessResult result = RunProcess({ "/bin/sh", "-c", "echo out; echo err >&2" });
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.output, "out\nerr\n");
}

} // namespace
