#include "printing/PrintingServices.h"
#include "DispatcherFixture.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrintJobsWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

/// Takes a share of the print-jobs watcher that printing holds when it is made, notes it in
/// seen, and keeps it while it runs (it never ends by itself).
class WatcherHolder : public TSubscriber {
public:
    WatcherHolder(SubscriberManager& d, int, const std::string& id, HandlerData, TPrintingServices& printing,
        std::shared_ptr<TPrintJobsWatcher>& seen)
        : TSubscriber(d, id)
        , m_watcher(printing.PrintJobsWatcher())
    {
        seen = m_watcher;
    }

private:
    const std::shared_ptr<TPrintJobsWatcher> m_watcher;
};

class PrintingServicesTest : public DispatcherFixture {
protected:
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        registry.Register(3, "about", FactoryOf<WatcherHolder>(printing, seen));
    }

    FakePrinterInfoSource source;
    TPrintingServices printing;
    std::shared_ptr<TPrintJobsWatcher> seen;
};

TEST_F(PrintingServicesTest, HandlersCreatedAfterAWatcherSwitchGetTheNewWatcher)
{
    auto first = std::make_shared<TPrintJobsWatcher>(log, 1, source);
    auto second = std::make_shared<TPrintJobsWatcher>(log, 1, source);
    std::weak_ptr<TPrintJobsWatcher> firstWeak = first;
    printing.SetPrintJobsWatcher(first);
    DeliverText(R"({"id":"a","type":"about"})");
    EXPECT_EQ(seen, first);
    printing.SetPrintJobsWatcher(second);
    first.reset();
    EXPECT_FALSE(firstWeak.expired()) << "a handler still holds a share of the old watcher";
    DeliverText(R"({"id":"b","type":"about"})");
    EXPECT_EQ(seen, second);
    EndConnection();
    seen.reset();
    EXPECT_TRUE(firstWeak.expired());
}

// The old watcher's poller is inside a spooler request that does not answer when the watcher is
// rebuilt: the rebuild does not wait for it, the job goes on through the new watcher with its
// callbacks in their order, and what the old request reads late reaches nobody.
TEST_F(PrintingServicesTest, RebuildingTheWatcherDoesNotWaitForARequestOfTheOldOne)
{
    using namespace std::chrono_literals;
    TSpoolJobSnapshot job;
    job.id = 7;
    job.printer = "RAW1";
    job.state = 5;
    job.timeCreated = 1700000000;
    FakePrinterInfoSource stuck; // the old watcher's spooler
    job.name = "read by the old watcher";
    stuck.SetJobs({ job });
    job.name = "read by the new watcher";
    source.SetJobs({ job });

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    const auto recorder = [&](const std::string& tag) {
        return [&, tag](uint32_t, const TPrintJobStatus& record, bool last) {
            std::lock_guard guard(lock);
            calls.push_back(
                tag + ": " + (record.Name.HasValue() ? record.Name.GetValue() : "") + (last ? " (last)" : ""));
            changed.notify_all();
        };
    };
    const auto waitForCalls = [&](size_t n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return calls.size() >= n; });
    };

    auto old = std::make_shared<TPrintJobsWatcher>(log, 1, stuck, 10ms);
    old->Start();
    printing.SetPrintJobsWatcher(old);
    old->Subscribe(7, recorder("a"));
    old->Subscribe(7, recorder("b"));
    ASSERT_TRUE(waitForCalls(2));
    stuck.HoldJobReads(true);
    ASSERT_TRUE(stuck.WaitForHeldJobRead(5s));
    // Against a rebuild that waits after all: the hold ends on its own, late.
    std::thread unstick([&] {
        std::this_thread::sleep_for(2s);
        stuck.HoldJobReads(false);
    });

    auto fresh = std::make_shared<TPrintJobsWatcher>(log, 1, source, 10ms);
    fresh->Start();
    const auto began = std::chrono::steady_clock::now();
    printing.ReplacePrintJobsWatcher(fresh);
    const std::weak_ptr<TPrintJobsWatcher> oldWeak = old;
    old.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 50ms);

    ASSERT_TRUE(waitForCalls(4));
    job.state = 9;
    source.SetJobs({ job });
    ASSERT_TRUE(waitForCalls(6));
    unstick.join();
    // The old request has answered by now; its answer is dropped, its threads end and the
    // old watcher is let go.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!oldWeak.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(oldWeak.expired());
    std::this_thread::sleep_for(50ms);
    std::lock_guard guard(lock);
    EXPECT_EQ(calls,
        (std::vector<std::string> { "a: read by the old watcher", "b: read by the old watcher",
            "a: read by the new watcher", "b: read by the new watcher", "a: read by the new watcher (last)",
            "b: read by the new watcher (last)" }));
}

} // namespace
