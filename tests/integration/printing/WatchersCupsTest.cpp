// The three watchers against a private cupsd: a raw job followed to its end, a held job
// cancelled, printers added, changed and deleted with the lp tools, the user's default moved.

#include "CallRecorder.h"
#include "DefaultReadCounter.h"
#include "PrivateCups.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "core/Json.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/linux/CupsPrinterInfoSource.h"
#include "printing/PrintingServices.h"
#include "printing/info/DefaultPrinterWatcher.h"
#include "printing/info/PrintJobsWatcher.h"
#include "printing/info/PrintersWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// One call of a job subscription. The status is turned into JSON inside the callback, so the test
// thread later compares plain values.
struct TJobCall {
    Json record;
    bool last;
};

// One call of a printer subscription. The subscriptions of a test share one recorder, and the tag
// tells which of them was called.
struct TPrinterCall {
    std::string tag;
    uint32_t change;
    Json record;
};

class WatchersCupsTest : public ::testing::Test {
protected:
    /// Prints a file of size bytes to queue with lp; the job id.
    uint32_t PrintWithLp(const std::string& queue, size_t size, const std::vector<std::string>& extra = {})
    {
        // The counter goes up before use, so a second job of the same test gets job2 and does not
        // overwrite the file of the first.
        const std::string file = Folder / ("job" + std::to_string(++m_files));
        WriteText(file, std::string(size, 'x'));
        std::vector<std::string> argv { "lp", "-d", queue, "-t", "watched" };
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file);
        const std::string out = Cups.RunTool(argv); // "request id is RAW1-3 (1 file(s))"
        // Despite its name, dash is where the queue name starts. In "request id is RAW1-3 (1
        // file(s))" that is 14; adding 4 for RAW1 and 1 for the hyphen gives 19, and stoul reads
        // "3" from there and stops at the space.
        const size_t dash = out.find(queue + "-");
        EXPECT_NE(dash, std::string::npos) << out;
        return static_cast<uint32_t>(std::stoul(out.substr(dash + queue.size() + 1)));
    }

    /// How long destroying w takes.
    template <typename T> static std::chrono::milliseconds DestroyTime(std::unique_ptr<T>& w)
    {
        // The reset runs the destructor on this thread, so the time includes whatever the watcher
        // waits for while it shuts down. The caller's pointer is empty afterwards.
        const auto start = TClock::now();
        w.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
    }

    // Members are destroyed in reverse order, so Source goes before the server it asks.
    TPrivateCups Cups { TPrivateCupsOptions { .rawQueues = { "RAW1", "RAW2" } } }; // and PPD1, the default
    TempFolder Folder;
    FakeEventLog Log;
    CupsPrinterInfoSource Source;

private:
    int m_files = 0;
};

TEST_F(WatchersCupsTest, RawJobIsFollowedToCompletion)
{
    auto watcher = std::make_unique<TPrintJobsWatcher>(Log, 0, Source);
    watcher->Start();
    TCallRecorder<TJobCall> calls;
    // The id exists only once lp has returned, so the job may already be printing, or done, when
    // Subscribe is called. The final status must arrive in either case.
    const uint32_t id = PrintWithLp("RAW1", 3000);
    watcher->Subscribe(id, [&](uint32_t jobId, const TPrintJobStatus& r, bool last) {
        EXPECT_EQ(jobId, id);
        calls.Add(TJobCall { PrintJobStatusToJSON(r), last });
    });
    ASSERT_TRUE(Cups.Capture("RAW1").WaitForConnections(1));
    ASSERT_TRUE(calls.WaitFor(1, 5s));
    // Up to 50 rounds of 100 ms, about 5 s, for the final call. Each round waits for one call more
    // than there are now; back() is valid because the assertion above saw a first call.
    for (int i = 0; i < 50 && !calls.Items().back().last; ++i)
        calls.WaitFor(calls.Count() + 1, 100ms);
    std::this_thread::sleep_for(600ms); // more than two periods: nothing after the last
    const auto items = calls.Items();
    ASSERT_TRUE(items.back().last);
    // The final flag must be set on the newest call and on no earlier one. Writing i + 1 < size
    // keeps the newest out of the loop.
    for (size_t i = 0; i + 1 < items.size(); ++i)
        EXPECT_FALSE(items[i].last);
    const Json& done = items.back().record;
    EXPECT_EQ(done["id"], id);
    // 4224 is 4096 + 128, two status bits, which the description below spells out as two words.
    EXPECT_EQ(done["state"], 4224);
    EXPECT_EQ(done["state-description"], "PRINTED,COMPLETE");
    EXPECT_EQ(done["printer"], "RAW1");
    EXPECT_EQ(done["name"], "watched");
    // The size is counted in whole units of 1024 bytes: 3000 bytes round up to 3 units, and 3 x
    // 1024 is 3072.
    EXPECT_EQ(done["total-bytes"], 3072);
    EXPECT_TRUE(done["total-pages"].is_null());
    EXPECT_TRUE(done["printed-bytes"].is_null());
    EXPECT_TRUE(done["date-creation"].is_string());
    EXPECT_TRUE(done["date-completed"].is_string());
    // A raw queue applies no filter, so the capture must hold the very bytes of the file, 3000 and
    // not the rounded 3072.
    EXPECT_EQ(Cups.Capture("RAW1").Received().at(0), std::string(3000, 'x'));
    EXPECT_LT(DestroyTime(watcher), 1000ms);
    EXPECT_TRUE(Log.Records().empty());
}

TEST_F(WatchersCupsTest, HeldJobReportsEachChangeUntilItIsCancelled)
{
    auto watcher = std::make_unique<TPrintJobsWatcher>(Log, 1, Source);
    watcher->Start();
    TCallRecorder<TJobCall> calls;
    // The hold option keeps the job from printing, so its state stands still until the test itself
    // changes it.
    const uint32_t id = PrintWithLp("RAW2", 10, { "-H", "hold" });
    watcher->Subscribe(id, [&](uint32_t, const TPrintJobStatus& r, bool last) {
        calls.Add(TJobCall { PrintJobStatusToJSON(r), last });
    });
    ASSERT_TRUE(calls.WaitFor(1, 2s));
    EXPECT_EQ(calls.Items()[0].record["state-description"], "PAUSED");
    EXPECT_FALSE(calls.Items()[0].last);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(calls.Count(), 1u); // unchanged: no record

    // Taken before the tool starts, so the limit of 1 s covers the run of cancel as well as the
    // watcher's reaction.
    const auto cancelled = TClock::now();
    Cups.RunTool({ "cancel", std::to_string(id) });
    ASSERT_TRUE(calls.WaitFor(2, 2s));
    EXPECT_LT(TClock::now() - cancelled, 1s);
    RecordProperty("cancelled_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - cancelled).count()));
    // One call had been counted before the cancel, so index 1 is the first call after it. It must
    // already be the final one.
    const TJobCall last = calls.Items()[1];
    EXPECT_TRUE(last.last);
    EXPECT_EQ(last.record["state-description"], "DELETED");
    EXPECT_LT(DestroyTime(watcher), 1000ms);
}

// The print-jobs watcher is rebuilt while cupsd does not answer the old one's poller: the
// rebuild returns at once, and once cupsd answers again the job goes on through the new watcher
// and the old one ends and is let go.
TEST_F(WatchersCupsTest, ARebuildDoesNotWaitForARequestThatCupsDoesNotAnswer)
{
    TPrintingServices printing;
    auto old = std::make_shared<TPrintJobsWatcher>(Log, 1, Source, 10ms);
    old->Start();
    printing.SetPrintJobsWatcher(old);
    TCallRecorder<TJobCall> calls;
    const uint32_t id = PrintWithLp("RAW2", 10, { "-H", "hold" });
    // The job is subscribed on the old watcher only. Any call that comes after the replacement
    // therefore shows that the subscription was carried over.
    old->Subscribe(id, [&](uint32_t, const TPrintJobStatus& r, bool last) {
        calls.Add(TJobCall { PrintJobStatusToJSON(r), last });
    });
    ASSERT_TRUE(calls.WaitFor(1, 2s));

    Cups.Freeze();
    std::this_thread::sleep_for(100ms); // ten poll periods: the poller is inside a request
    // From here to the join there may be only EXPECT checks: an ASSERT that failed would leave the
    // function with a joinable thread, whose destructor ends the whole program.
    std::thread thaw([&] {
        // Against a rebuild that waits after all.
        std::this_thread::sleep_for(3s);
        Cups.Thaw();
    });
    auto fresh = std::make_shared<TPrintJobsWatcher>(Log, 1, Source, 10ms);
    fresh->Start();
    // The clock starts after the new watcher was made and started, so just the replacement and the
    // drop of the local reference are timed. A replacement that waited for the frozen server would
    // take about 3 s instead of staying below 50 ms.
    const auto began = TClock::now();
    printing.ReplacePrintJobsWatcher(fresh);
    // A weak reference watches the old watcher without keeping it alive. Once the local pointer is
    // reset, the watcher lives only as long as something else still holds it.
    const std::weak_ptr<TPrintJobsWatcher> oldWeak = old;
    old.reset();
    const auto rebuild = TClock::now() - began;
    EXPECT_LT(rebuild, 50ms);
    RecordProperty(
        "rebuild_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(rebuild).count()));
    thaw.join();

    ASSERT_TRUE(calls.WaitFor(2, 20s)); // the new watcher tells the job as it stands
    Cups.RunTool({ "cancel", std::to_string(id) });
    // Other states may be reported before the end, so up to 100 rounds of 100 ms look for the
    // final call instead of expecting it at a fixed index.
    for (int i = 0; i < 100 && !calls.Items().back().last; ++i)
        calls.WaitFor(calls.Count() + 1, 100ms);
    EXPECT_TRUE(calls.Items().back().last);
    EXPECT_EQ(calls.Items().back().record["state-description"], "DELETED");
    // The old watcher may end some time after the thaw, so its end is polled for up to 20 s and
    // not expected at once.
    const auto until = TClock::now() + 20s;
    while (!oldWeak.expired() && TClock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(oldWeak.expired());
}

TEST_F(WatchersCupsTest, JobByIdNamesItsPaperAsThePaperListDoes)
{
    // Held, so that the job is still there to be looked up when the source is asked for it
    // directly, without a watcher.
    const uint32_t id = PrintWithLp("PPD1", 10, { "-H", "hold", "-o", "media=iso_a4_210x297mm" });
    const auto job = Source.Job(id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->media, "iso_a4_210x297mm");
    EXPECT_EQ(job->paper, "A4");
    EXPECT_EQ(job->state, 4);
    EXPECT_FALSE(Source.Job(id + 1000)); // unknown: none, no failure
    Cups.RunTool({ "cancel", std::to_string(id) });
}

TEST_F(WatchersCupsTest, PrinterAddedChangedAndDeletedReachTheMatchingMasks)
{
    auto watcher = std::make_unique<TPrintersWatcher>(Log, Source, "host1");
    watcher->Start();
    std::this_thread::sleep_for(200ms); // the first snapshot is the baseline
    TCallRecorder<TPrinterCall> calls;
    // Makes a callback that notes its tag with each call. The tag is captured by copy because the
    // callback outlives this call; the recorder is shared by reference.
    auto recorder = [&](const std::string& tag) {
        return [&calls, tag](uint32_t change, const TExtendedInfoPrinter& r, bool) {
            calls.Add(TPrinterCall { tag, change, ExtendedInfoPrinterToJSON(r) });
        };
    };
    // One callback object registered under two masks that both include additions. It must be
    // called once for each registration, not once for both.
    const TPrintUpdateEvent twice = recorder("twice");
    // Bit 1 stands for additions and bit 4 for deletions, so 5 takes both. 0xFFFFFFFA is every bit
    // except those two; its tag is the decimal text 4294967290.
    for (uint32_t mask : { 1u, 5u, 4u, 0xFFFFFFFAu })
        watcher->Subscribe(mask, recorder(std::to_string(mask)));
    watcher->Subscribe(1, twice);
    watcher->Subscribe(5, twice);
    auto callsOf = [&](const std::string& tag, uint32_t change) {
        std::vector<Json> records;
        for (const TPrinterCall& c : calls.Items())
            if (c.tag == tag && c.change == change)
                records.push_back(c.record);
        return records;
    };

    const auto added = TClock::now();
    Cups.RunTool({ "lpadmin", "-p", "NEW", "-E", "-v", "socket://127.0.0.1:9", "-L", "shelf" });
    // Ends as soon as both registrations of the shared callback were told, or after 3 s. The
    // waiting limit is above the 2 s allowed below, so a late report fails on its time.
    while (callsOf("twice", kPrinterChangeAdd).size() < 2 && TClock::now() - added < 3s)
        calls.WaitFor(calls.Count() + 1, 100ms);
    EXPECT_LT(TClock::now() - added, 2s);
    RecordProperty("added_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - added).count()));
    ASSERT_EQ(callsOf("1", kPrinterChangeAdd).size(), 1u);
    ASSERT_EQ(callsOf("5", kPrinterChangeAdd).size(), 1u);
    EXPECT_EQ(callsOf("twice", kPrinterChangeAdd).size(), 2u);
    EXPECT_TRUE(callsOf("4", kPrinterChangeAdd).empty());
    const Json record = callsOf("1", kPrinterChangeAdd)[0];
    EXPECT_EQ(record["Name"], "NEW");
    EXPECT_EQ(record["Location"], "shelf");
    EXPECT_EQ(record["SystemName"], "host1");

    std::this_thread::sleep_for(700ms); // settled
    // Calls up to here belong to the new printer. The loop below looks only at what comes after,
    // so a late follow-up of the addition must have arrived before this count.
    const size_t before = calls.Count();
    Cups.RunTool({ "cupsdisable", "RAW1" });
    const auto changed = TClock::now();
    while (callsOf("4294967290", kPrinterChangeSet).empty() && TClock::now() - changed < 3s)
        calls.WaitFor(calls.Count() + 1, 100ms);
    bool sawRaw1 = false;
    // Masks 1, 4 and 5 must stay silent about a changed printer, so each new call has to carry the
    // tag of the remaining mask. Other printers may be reported too; RAW1 just has to be among
    // them.
    for (size_t i = before; i < calls.Items().size(); ++i) {
        const TPrinterCall c = calls.Items()[i];
        EXPECT_EQ(c.tag, "4294967290");
        EXPECT_EQ(c.change, kPrinterChangeSet);
        sawRaw1 = sawRaw1 || c.record["Name"] == "RAW1";
    }
    EXPECT_TRUE(sawRaw1);

    Cups.RunTool({ "lpadmin", "-x", "NEW" });
    const auto deleted = TClock::now();
    while (callsOf("4", kPrinterChangeDelete).empty() && TClock::now() - deleted < 3s)
        calls.WaitFor(calls.Count() + 1, 100ms);
    ASSERT_EQ(callsOf("4", kPrinterChangeDelete).size(), 1u);
    EXPECT_EQ(callsOf("5", kPrinterChangeDelete).size(), 1u);
    EXPECT_TRUE(callsOf("1", kPrinterChangeDelete).empty());
    // A deleted printer can no longer be queried, so its record is compared as a whole with one in
    // which only the name is set.
    TExtendedInfoPrinter nameOnly;
    nameOnly.Name.SetValue("NEW");
    EXPECT_EQ(callsOf("4", kPrinterChangeDelete)[0], ExtendedInfoPrinterToJSON(nameOnly));

    EXPECT_LT(DestroyTime(watcher), 1000ms);
    EXPECT_TRUE(Log.Records().empty());
}

TEST_F(WatchersCupsTest, UnsubscribeWhileACallbackRunsReturnsAfterIt)
{
    auto watcher = std::make_unique<TPrintersWatcher>(Log, Source, "host1");
    watcher->Start();
    std::this_thread::sleep_for(200ms); // the first snapshot is the baseline
    std::promise<void> entered;
    std::atomic<bool> ended { false };
    std::atomic<int> calls { 0 };
    const TPrintersWatcher::TToken token
        = watcher->Subscribe(kPrinterChangeAdd, [&](uint32_t, const TExtendedInfoPrinter&, bool) {
              // A promise can be set only once and a second set_value throws, so just the first
              // call signals. Later calls are still counted for the check at the end.
              if (calls++ == 0)
                  entered.set_value();
              std::this_thread::sleep_for(300ms);
              ended = true;
          });
    Cups.RunTool({ "lpadmin", "-p", "SLOW", "-E", "-v", "socket://127.0.0.1:9" });
    ASSERT_EQ(entered.get_future().wait_for(3s), std::future_status::ready);
    // The callback has just been entered and sleeps for 300 ms, so Unsubscribe arrives while it
    // runs. If it returned early, the flag would still be false.
    watcher->Unsubscribe(token);
    EXPECT_TRUE(ended) << "Unsubscribe returned while the callback still ran";
    Cups.RunTool({ "lpadmin", "-p", "SLOWER", "-E", "-v", "socket://127.0.0.1:9" });
    std::this_thread::sleep_for(1200ms); // more than two periods
    EXPECT_EQ(calls, 1) << "no call after Unsubscribe";
    EXPECT_LT(DestroyTime(watcher), 1000ms);
}

using TReadCountingCupsSource = TDefaultReadCounter<CupsPrinterInfoSource>;

TEST_F(WatchersCupsTest, DefaultMovedGivesOneChangeWithinAPeriod)
{
    TReadCountingCupsSource source;
    TCallRecorder<std::string> changes;
    auto watcher = std::make_unique<TDefaultPrinterWatcher>(Log, source);
    watcher->SetOnChange([&](const std::string& text) { changes.Add(text); });
    watcher->Start();
    // The first read gives the watcher its baseline. If the default moved before it, RAW1 would be
    // the baseline and no change would be reported.
    ASSERT_TRUE(source.Reads.WaitFor(1, 2s));
    EXPECT_EQ(source.Reads.Items()[0], "PPD1");
    const auto moved = TClock::now();
    Cups.SetUserDefault("RAW1");
    // Waits a little longer than the 6 s allowed below, so a report that is slightly late fails on
    // its time and still leaves a measured value.
    ASSERT_TRUE(changes.WaitFor(1, 7s));
    EXPECT_LT(TClock::now() - moved, 6s);
    RecordProperty("moved_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - moved).count()));
    EXPECT_EQ(changes.Items(), std::vector<std::string> { "RAW1" });
    EXPECT_LT(DestroyTime(watcher), 1000ms);
}

TEST_F(WatchersCupsTest, DefaultChangeRevertedWithinAPeriodIsNotReported)
{
    TReadCountingCupsSource source;
    TCallRecorder<std::string> changes;
    // The period of one second leaves room for both moves below between two reads.
    auto watcher = std::make_unique<TDefaultPrinterWatcher>(Log, source, 1000ms);
    watcher->SetOnChange([&](const std::string& text) { changes.Add(text); });
    watcher->Start();
    ASSERT_TRUE(source.Reads.WaitFor(1, 2s));
    Cups.SetUserDefault("RAW2");
    Cups.SetUserDefault("PPD1");
    // The second read finds PPD1 again, as the first did. Only after it may the default move once
    // more, or the revert would never be seen by a read.
    ASSERT_TRUE(source.Reads.WaitFor(2, 3s));
    // An instance counts as a destination of its own.
    Cups.SetUserDefault("PPD1/draft");
    ASSERT_TRUE(changes.WaitFor(1, 3s));
    // The list is compared whole: had the short move to RAW2 been reported, it would stand before
    // the instance.
    EXPECT_EQ(changes.Items(), std::vector<std::string> { "PPD1/draft" });
    EXPECT_LT(DestroyTime(watcher), 1000ms);
}

} // namespace
