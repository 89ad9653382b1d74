// The user's program waiting for its elevated copy: the GUI thread serves meanwhile, and the wait
// ends at the elevation's deadline.

#include "app/AppServices.h"

#include "TempFolder.h"
#include "TestFiles.h"
#include "app/QtGuiExecutor.h"
#include "core/AppUtils.h"
#include "platform/linux/JsonLinesEventLog.h"
#include "platform/linux/PkexecElevation.h"
#include "prompts/HeadlessPrompter.h"
#include "settings/ConfigManager.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

TEST(ElevatedRun, TheGuiThreadServesWhileTheElevatedCopyRunsUpToTheDeadline)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QObject context;
    QtGuiExecutor gui(&context);
    TempFolder folder;
    TConfigManager::InitAt(folder.Path() + "/");
    HeadlessPrompter prompter;
    const std::unique_ptr<JsonLinesEventLog> log;
    TAppServices services({ &gui, &prompter, folder.Path(), nullptr }, log);

    struct Case {
        const char* name;
        std::string script; ///< what the stand-in for pkexec does
        std::chrono::milliseconds deadline;
        bool succeeded;
        std::chrono::milliseconds shortest, longest;
    };
    const Case cases[] = {
        { "a copy that succeeds", "sleep 1; exit 0", 10s, true, 900ms, 5s },
        { "a copy that fails", "sleep 1; exit 1", 10s, false, 900ms, 5s },
        { "a dialog nobody answers", "sleep 30", 1500ms, false, 1400ms, 10s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = folder / "launcher";
        WriteText(launcher, "#!/bin/sh\n" + c.script + "\n");
        ::chmod(launcher.c_str(), 0700);
        PkexecElevation elevation(launcher, c.deadline);
        Elevation* previous = SetElevation(&elevation);

        // A page's work reaches the GUI thread through the executor every 20 ms meanwhile.
        std::atomic<bool> done { false }, pageEnded { false };
        std::atomic<int64_t> longestWaitMs { 0 };
        std::atomic<int> served { 0 };
        std::thread page([&] {
            while (!done) {
                const auto asked = Clock::now();
                gui.Invoke([&] { ++served; });
                const int64_t waited
                    = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
                longestWaitMs = std::max(longestWaitMs.load(), waited);
                std::this_thread::sleep_for(20ms);
            }
            pageEnded = true;
        });
        const auto started = Clock::now();
        const bool succeeded = services.CertificateEnvironment().runElevated();
        const auto took = Clock::now() - started;
        done = true;
        // The page's last call may be on its way: the test's own loop serves it.
        while (!pageEnded)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        page.join();
        SetElevation(previous);

        EXPECT_EQ(succeeded, c.succeeded);
        EXPECT_GE(took, c.shortest);
        EXPECT_LT(took, c.longest);
        EXPECT_GT(served.load(), 10);
        EXPECT_LT(longestWaitMs.load(), 250) << "ms a page waited for the GUI thread";
    }
}

} // namespace
