/*
 * Runs a TPrintJobsWatcher against a fake printer source and checks what its callbacks receive,
 * and how a job snapshot turns into a status record. A test puts snapshots into Source, the
 * watcher reads them on its own threads with a 10 ms period, and callbacks made by Recorder store
 * what they get in Calls, which the test thread waits on and then compares. Because reading is
 * periodic, a test waits for the records of one state before it sets the next one; a short sleep
 * then shows that nothing more arrives. The counts given to WaitFor are totals since the start of
 * the test, not increments.
 */
#include "printing/info/PrintJobsWatcher.h"

#include "CallRecorder.h"
#include "core/Json.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "settings/ConfigManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace pb;
using namespace std::chrono_literals;
using pb::test::TCallRecorder;

namespace {

// One callback invocation, flattened to plain values so that a test can compare it after the
// record itself is gone.
struct TCall {
    std::string tag;
    uint32_t jobId;
    uint32_t state; ///< 0 when the record has none
    uint32_t flags;
    bool last;
    // True when name, state and printer are all unset. It tells a record without a state from one
    // whose state is really 0, since both store 0 in state.
    bool idOnly;
};

TSpoolJobSnapshot JobIn(uint32_t id, int state)
{
    TSpoolJobSnapshot j;
    j.id = id;
    j.printer = "RAW1";
    j.name = "doc " + std::to_string(id);
    j.user = "alice";
    j.state = state;
    // Seconds since 1970: 1700000000 is 2023-11-14T22:13:20Z, the creation date expected in the
    // JSON below.
    j.timeCreated = 1700000000;
    return j;
}

class PrintJobsWatcherTest : public ::testing::Test {
protected:
    // The returned callback keeps its own copy of the tag but reaches Calls through this, so it
    // must not run after the fixture is gone.
    TPrintJobUpdateEvent Recorder(const std::string& tag)
    {
        return [this, tag](uint32_t id, const TPrintJobStatus& r, bool last) {
            const bool idOnly = !r.Name.HasValue() && !r.State.HasValue() && !r.Printer.HasValue();
            Calls.Add(TCall { tag, id, r.State.HasValue() ? r.State.GetValue() : 0,
                r.ChangeFlags.HasValue() ? r.ChangeFlags.GetValue() : 0, last, idOnly });
        };
    }
    void SetJobs(std::vector<TSpoolJobSnapshot> jobs) { Source.SetJobs(std::move(jobs)); }

    // The declaration order matters: members are destroyed in reverse, so Watcher goes first,
    // while the log, the source and the recorder that its threads and callbacks use still exist.
    FakeEventLog Log;
    FakePrinterInfoSource Source;
    TCallRecorder<TCall> Calls;
    TPrintJobsWatcher Watcher { Log, 2, Source, 10ms };
};

TEST(PrintJobRecordOfTest, FieldsFollowTheJobSnapshot)
{
    TSpoolJobSnapshot j = JobIn(12, 9);
    j.paper = "A4";
    j.priority = 50;
    j.timeProcessing = 1700000001;
    j.timeCompleted = 1700000002;
    j.impressionsCompleted = 3;
    j.kOctets = 2;
    // Covers the whole conversion in one string: state 9 becomes 4224 (0x1080, the two bits named
    // in the description), 2 kOctets become 2048 bytes, and the times one and two seconds after
    // creation end in :21 and :22. Fields without a value are written as null.
    const Json json = PrintJobStatusToJSON(PrintJobRecordOf(j, {}));
    EXPECT_EQ(json.dump(),
        R"({"id":12,"state":4224,"state-description":"PRINTED,COMPLETE","completed-pages":3,)"
        R"("date-completed":"2023-11-14T22:13:22.000Z","date-creation":"2023-11-14T22:13:20.000Z",)"
        R"("date-processing":"2023-11-14T22:13:21.000Z","name":"doc 12","printer":"RAW1",)"
        R"("total-pages":null,"user":"alice","paper":"A4","priority":50,"total-bytes":2048,)"
        R"("printed-bytes":null})");
}

TEST(PrintJobRecordOfTest, UnreachedTimesHiddenUserAndHugeSizes)
{
    TSpoolJobSnapshot j = JobIn(3, 3);
    j.user.clear();
    j.timeCreated = 0;
    // 2^40 units of 1024 bytes are 2^50 bytes, far beyond 32 bits, so the total must stop at
    // 0xFFFFFFFF instead of wrapping to 0.
    j.kOctets = int64_t(1) << 40;
    const TPrintJobStatus r = PrintJobRecordOf(j, {});
    EXPECT_FALSE(r.DateCreation.HasValue());
    EXPECT_FALSE(r.DateProcessing.HasValue());
    EXPECT_FALSE(r.DateCompleted.HasValue());
    EXPECT_FALSE(r.User.HasValue());
    EXPECT_FALSE(r.Paper.HasValue());
    EXPECT_EQ(r.TotalBytes.GetValue(), 0xFFFFFFFFu);
    // State 3 sets no bits, yet the record does carry a state: 0 with an empty description is a
    // value here, unlike the unset fields above.
    EXPECT_EQ(r.State.GetValue(), 0u);
    EXPECT_EQ(r.StateDescription.GetValue(), "");
}

TEST(PrintJobRecordOfTest, StoppedJobTakesThePrintersReasons)
{
    // The second argument holds the printer's reasons. They are merged into the description of the
    // job, so one record shows both.
    const TPrintJobStatus r = PrintJobRecordOf(JobIn(4, 6), { "media-empty-error" });
    EXPECT_EQ(r.StateDescription.GetValue(), "PAUSED,ERROR,PAPEROUT");
}

TEST_F(PrintJobsWatcherTest, ThreadCountIsKeptOrTheProcessorCount)
{
    EXPECT_EQ(Watcher.ThreadCount(), 2);
    // Zero and negative counts both mean "use the processor count". The watcher is only
    // constructed here, never started.
    for (int given : { 0, -1 }) {
        TPrintJobsWatcher w(Log, given, Source);
        EXPECT_EQ(w.ThreadCount(), AvailableProcessorCount()) << given;
    }
}

TEST_F(PrintJobsWatcherTest, JobCompletedBeforeSubscribeGetsExactlyOneLastRecord)
{
    SetJobs({ JobIn(7, 9) });
    Watcher.Start();
    Watcher.Subscribe(7, Recorder("a"));
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    std::this_thread::sleep_for(100ms); // ten periods: nothing more may come
    const auto calls = Calls.Items();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].jobId, 7u);
    EXPECT_EQ(calls[0].state, 4224u);
    // A job first seen in its final state gets both flags in a single record, not a first sight
    // followed by a separate end.
    EXPECT_EQ(calls[0].flags, kJobChangeFirstSight | kJobChangeDelete);
    EXPECT_TRUE(calls[0].last);
    // A finished job is not asked about again.
    EXPECT_EQ(Source.JobQueries(), std::vector<uint32_t> { 7 });
}

TEST_F(PrintJobsWatcherTest, CallbacksInSubscriptionOrderUntilTheLastRecord)
{
    SetJobs({ JobIn(5, 3) });
    // Both before the start, so that both see the first record too.
    Watcher.Subscribe(5, Recorder("a"));
    Watcher.Subscribe(5, Recorder("b"));
    Watcher.Start();
    ASSERT_TRUE(Calls.WaitFor(2, 2s));
    // Changed only after both first records are in. Otherwise the watcher could read state 5 or 9
    // first and the states in between would never be reported.
    SetJobs({ JobIn(5, 5) });
    ASSERT_TRUE(Calls.WaitFor(4, 2s));
    SetJobs({ JobIn(5, 9) });
    ASSERT_TRUE(Calls.WaitFor(6, 2s));
    SetJobs({ JobIn(5, 3) }); // the same id again: the subscription has ended
    std::this_thread::sleep_for(100ms);
    const auto calls = Calls.Items();
    ASSERT_EQ(calls.size(), 6u);
    std::vector<std::string> tags;
    for (const TCall& c : calls)
        tags.push_back(c.tag);
    // Two callbacks times three states make six records. Even indexes belong to "a" and odd ones
    // to "b", which is why the checks below step by two.
    EXPECT_EQ(tags, (std::vector<std::string> { "a", "b", "a", "b", "a", "b" }));
    EXPECT_EQ(calls[0].flags, kJobChangeFirstSight);
    EXPECT_EQ(calls[0].state, 0u);
    EXPECT_EQ(calls[2].state, 0x10u);
    EXPECT_EQ(calls[2].flags, kJobChangeSet);
    EXPECT_FALSE(calls[2].last);
    EXPECT_EQ(calls[4].flags, kJobChangeSet | kJobChangeDelete);
    EXPECT_TRUE(calls[4].last && calls[5].last);
}

TEST_F(PrintJobsWatcherTest, UnchangedJobGivesNoRecord)
{
    SetJobs({ JobIn(5, 5) });
    Watcher.Start();
    Watcher.Subscribe(5, Recorder("a"));
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Calls.Count(), 1u);
    // Shows that the silence comes from comparing states: the job was read again and again, and
    // only the unchanged result kept the callback quiet.
    EXPECT_GT(Source.JobQueries().size(), 3u);
}

TEST_F(PrintJobsWatcherTest, JobThatLeavesTheSpoolerEndsWithAnIdOnlyLastRecord)
{
    SetJobs({ JobIn(9, 5), JobIn(10, 5) });
    Watcher.Start();
    Watcher.Subscribe(9, Recorder("nine"));
    Watcher.Subscribe(10, Recorder("ten"));
    ASSERT_TRUE(Calls.WaitFor(2, 2s));
    // SetJobs replaces the whole list, so leaving job 9 out is what makes it disappear from the
    // spooler.
    SetJobs({ JobIn(10, 5) });
    ASSERT_TRUE(Calls.WaitFor(3, 2s));
    // Indexes 0 and 1 are the two first sights, in either order. Job 10 has not changed, so the
    // third record can only be the end of job 9.
    const TCall gone = Calls.Items()[2];
    EXPECT_EQ(gone.jobId, 9u);
    EXPECT_TRUE(gone.idOnly);
    EXPECT_TRUE(gone.last);
    // The other job is still followed.
    SetJobs({ JobIn(10, 9) });
    ASSERT_TRUE(Calls.WaitFor(4, 2s));
    EXPECT_EQ(Calls.Items()[3].jobId, 10u);
    EXPECT_TRUE(Calls.Items()[3].last);
}

TEST_F(PrintJobsWatcherTest, AsksOnlyAboutSubscribedJobsAndNothingWhenNoneIs)
{
    SetJobs({ JobIn(1, 5), JobIn(2, 5), JobIn(3, 5) });
    Watcher.Start();
    std::this_thread::sleep_for(50ms);
    // The watcher has been running for about five periods here; without a subscription it must not
    // touch the source at all.
    EXPECT_TRUE(Source.JobQueries().empty());
    Watcher.Subscribe(2, Recorder("a"));
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    std::this_thread::sleep_for(50ms);
    Watcher.Unsubscribe(2);
    // Copied after Unsubscribe has returned, so it is the baseline against which the later count
    // is compared.
    const auto asked = Source.JobQueries();
    EXPECT_GT(asked.size(), 2u);
    for (uint32_t id : asked)
        EXPECT_EQ(id, 2u);
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(Source.JobQueries().size(), asked.size() + 1); // one read may have been under way
}

TEST_F(PrintJobsWatcherTest, UnsubscribeWaitsForARunningCallback)
{
    SetJobs({ JobIn(5, 5) });
    // A handshake between threads: entered tells the test that the callback is running, release
    // lets it finish, and ended shows whether it had finished. A promise can be set only once, so
    // the callback is meant to run a single time.
    std::promise<void> entered;
    std::atomic<bool> release { false }, ended { false };
    Watcher.Start();
    Watcher.Subscribe(5, [&](uint32_t, const TPrintJobStatus&, bool) {
        entered.set_value();
        while (!release)
            std::this_thread::sleep_for(1ms);
        ended = true;
    });
    entered.get_future().wait();
    // Unsubscribe runs on a thread of its own because it is expected to block. The lambda reads
    // ended right after it returns, so true means that it waited for the callback to finish.
    auto unsubscribed = std::async(std::launch::async, [&] {
        Watcher.Unsubscribe(5);
        return ended.load();
    });
    // EXPECT and not ASSERT: returning here would skip the release, and the destructor of a
    // std::async future waits for its thread, so the test would hang.
    EXPECT_EQ(unsubscribed.wait_for(50ms), std::future_status::timeout);
    release = true;
    EXPECT_TRUE(unsubscribed.get());
    // Gone: a change reaches nobody.
    SetJobs({ JobIn(5, 9) });
    std::this_thread::sleep_for(50ms);
}

TEST_F(PrintJobsWatcherTest, CallbackMayUnsubscribeAndSubscribeOnItsOwnThread)
{
    SetJobs({ JobIn(5, 5), JobIn(6, 9) });
    // Unsubscribe normally waits for a running callback, but here the caller is that callback, so
    // waiting would be a deadlock. It must recognise its own thread and return.
    Watcher.Subscribe(5, [&](uint32_t id, const TPrintJobStatus& r, bool last) {
        Watcher.Unsubscribe(5);
        Watcher.Subscribe(6, Recorder("six"));
        Recorder("five")(id, r, last);
    });
    Watcher.Subscribe(5, Recorder("later")); // its list is gone when its turn comes
    // Started only after both subscriptions to job 5, so that "later" is already queued behind the
    // first callback when the first one withdraws the job.
    Watcher.Start();
    ASSERT_TRUE(Calls.WaitFor(2, 2s));
    std::this_thread::sleep_for(50ms);
    const auto calls = Calls.Items();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tag, "five");
    EXPECT_EQ(calls[1].tag, "six");
    EXPECT_TRUE(calls[1].last);
}

TEST_F(PrintJobsWatcherTest, ThrowingCallbackIsLoggedAndDeliveryGoesOn)
{
    SetJobs({ JobIn(5, 9), JobIn(6, 9) });
    // The exception must stay inside the watcher: its text goes to the log, and "a", next in line
    // for the same job, still gets its record, as does job 6.
    Watcher.Subscribe(5, [](uint32_t, const TPrintJobStatus&, bool) { throw std::runtime_error("page gone"); });
    Watcher.Subscribe(5, Recorder("a"));
    Watcher.Subscribe(6, Recorder("b"));
    Watcher.Start();
    ASSERT_TRUE(Calls.WaitFor(2, 2s));
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EventType::Error);
    EXPECT_EQ(records[0].message, "Error in Print Jobs Watcher. Job: 5. Description: page gone");
}

TEST_F(PrintJobsWatcherTest, UnreachableSpoolerIsLoggedOnceAndRetried)
{
    SetJobs({ JobIn(5, 9) });
    Source.FailWith("No such file or directory");
    Watcher.Start();
    Watcher.Subscribe(5, Recorder("a"));
    // About ten periods of failed reads, so the single log record checked below means one entry
    // for the outage and not one for each attempt.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Calls.Count(), 0u);
    Source.FailWith("");
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    EXPECT_EQ(Calls.Items()[0].flags, kJobChangeFirstSight | kJobChangeDelete); // still its first sight
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
        "Error in Print Jobs Watcher. Printer: `` OS Error: 1280. Description: No such file or directory");
}

TEST_F(PrintJobsWatcherTest, AJobThatCannotBeReadIsRetriedWhileTheOthersAreDelivered)
{
    // A printer name of its own lets the log message show that the failure is reported for the
    // printer of job 6 and not for that of its neighbours.
    TSpoolJobSnapshot other = JobIn(6, 5);
    other.printer = "RAW2";
    SetJobs({ JobIn(5, 5), other, JobIn(7, 5) });
    Watcher.Start();
    for (const uint32_t id : { 5u, 6u, 7u })
        Watcher.Subscribe(id, Recorder(std::to_string(id)));
    ASSERT_TRUE(Calls.WaitFor(3, 2s));

    // Job 6 cannot be read for many periods; 5 and 7 end meanwhile.
    Source.FailJob(6, "Bad request");
    // Gives the watcher a few periods to run into the failure before the jobs change; otherwise it
    // might read the final state of job 6 first.
    std::this_thread::sleep_for(50ms);
    // SetJobs received a copy, so changing this local has no effect on the source until the list
    // is set again below.
    other.state = 9;
    SetJobs({ JobIn(5, 9), other, JobIn(7, 9) });
    ASSERT_TRUE(Calls.WaitFor(5, 2s));
    std::this_thread::sleep_for(50ms);
    auto calls = Calls.Items();
    // Three first sights plus the ends of jobs 5 and 7. The change of job 6 has already happened
    // in the source but is held back while it cannot be read.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].tag + calls[4].tag, "57");
    EXPECT_TRUE(calls[3].last && calls[4].last);
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 1u) << "once, not every period";
    EXPECT_EQ(
        records[0].message, "Error in Print Jobs Watcher. Printer: `RAW2` OS Error: 1280. Description: Bad request");

    // Readable again: job 6 gets its change.
    Source.FailJob(6, "");
    ASSERT_TRUE(Calls.WaitFor(6, 2s));
    calls = Calls.Items();
    EXPECT_EQ(calls[5].tag, "6");
    // Set and not first sight: the state delivered before the failure was remembered, so the job
    // is compared with it instead of starting anew.
    EXPECT_EQ(calls[5].flags, kJobChangeSet | kJobChangeDelete);
    EXPECT_EQ(Log.Records().size(), 1u);
}

TEST_F(PrintJobsWatcherTest, StopReturnsAtOnce)
{
    // With a period of one hour, Stop can only return within 200 ms if it interrupts the wait
    // between reads. This watcher waits with a subscribed job, the idle one below with none.
    TPrintJobsWatcher slow(Log, 1, Source, 1h);
    SetJobs({ JobIn(5, 5) });
    slow.Start();
    slow.Subscribe(5, Recorder("a"));
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    const auto start = std::chrono::steady_clock::now();
    slow.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

    TPrintJobsWatcher idle(Log, 1, Source, 1h);
    idle.Start();
    const auto idleStart = std::chrono::steady_clock::now();
    idle.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - idleStart, 200ms);
}

TEST_F(PrintJobsWatcherTest, RebuiltWatcherTakesOverTheRunningJobs)
{
    SetJobs({ JobIn(5, 5), JobIn(6, 4) });
    Watcher.Subscribe(5, Recorder("a"));
    Watcher.Subscribe(5, Recorder("b"));
    Watcher.Subscribe(6, Recorder("c"));
    Watcher.Start();
    ASSERT_TRUE(Calls.WaitFor(3, 2s));

    TPrintJobsWatcher rebuilt(Log, 1, Source, 10ms);
    rebuilt.Start();
    // The subscriptions move while both watchers run, and the old one is stopped only afterwards,
    // so at no moment are they without a running watcher.
    rebuilt.TakeOverSubscriptions(Watcher);
    Watcher.Stop();
    // Each job is told once more, as it stands, by the new watcher; then its changes.
    ASSERT_TRUE(Calls.WaitFor(6, 2s));
    SetJobs({ JobIn(5, 9), JobIn(6, 4) });
    ASSERT_TRUE(Calls.WaitFor(8, 2s));
    std::this_thread::sleep_for(50ms);
    const auto calls = Calls.Items();
    ASSERT_EQ(calls.size(), 8u);
    std::vector<std::string> tags;
    // Skips the three first sights delivered by the old watcher. Of the rest, a, b and c are the
    // first sights from the new one; then only a and b follow, because job 6 stays in state 4.
    for (size_t i = 3; i < calls.size(); ++i)
        tags.push_back(calls[i].tag);
    EXPECT_EQ(tags, (std::vector<std::string> { "a", "b", "c", "a", "b" }));
    // The callbacks move over but the last known states do not, so the new watcher reports a first
    // sight again.
    EXPECT_EQ(calls[3].flags, kJobChangeFirstSight);
    EXPECT_TRUE(calls[6].last && calls[7].last);
}

TEST_F(PrintJobsWatcherTest, ATakenOverWatcherPassesSubscriptionsToTheOneThatTookThem)
{
    // A handler made before a rebuild still holds the old watcher: what it subscribes and
    // withdraws there later must reach the new one, which old keeps alive.
    SetJobs({ JobIn(5, 5), JobIn(7, 5) });
    Watcher.Subscribe(5, Recorder("before"));
    Watcher.Start();
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    auto rebuilt = std::make_shared<TPrintJobsWatcher>(Log, 1, Source, 10ms);
    rebuilt->Start();
    rebuilt->TakeOverSubscriptions(Watcher);
    const std::weak_ptr<TPrintJobsWatcher> weak = rebuilt;
    // Drops the test's own share, so only the one held by the old watcher can keep the new one
    // alive.
    rebuilt.reset();
    ASSERT_FALSE(weak.expired()) << "the old watcher holds a share of the new one";
    Watcher.Stop();
    ASSERT_TRUE(Calls.WaitFor(2, 2s)); // job 5 told again, by the new watcher

    // The old watcher is stopped by now, so the record can only arrive if the call is forwarded.
    Watcher.Subscribe(7, Recorder("late"));
    ASSERT_TRUE(Calls.WaitFor(3, 2s));
    EXPECT_EQ(Calls.Items()[2].tag, "late");
    EXPECT_EQ(Calls.Items()[2].flags, kJobChangeFirstSight);
    Watcher.Unsubscribe(5);
    SetJobs({ JobIn(5, 9), JobIn(7, 9) });
    ASSERT_TRUE(Calls.WaitFor(4, 2s));
    std::this_thread::sleep_for(50ms);
    const auto calls = Calls.Items();
    // Two records of job 5 from before the withdrawal and two of job 7. The end of job 5 would
    // have been a fifth.
    ASSERT_EQ(calls.size(), 4u) << "job 5 was withdrawn through the old watcher";
    EXPECT_EQ(calls[3].tag, "late");
    EXPECT_TRUE(calls[3].last);
}

TEST_F(PrintJobsWatcherTest, ResubscribedIdNeverGetsTheOldSubscriptionsRecords)
{
    // Many rounds of subscribe, unsubscribe, subscribe: each new subscription starts with its own
    // first sight, and records made for an earlier one never reach it.
    SetJobs({ JobIn(5, 5) });
    // Started before the rounds so that reads can fall between any subscribe and unsubscribe,
    // which is where a stale record could slip through.
    Watcher.Start();
    for (int round = 0; round < 20; ++round) {
        Watcher.Subscribe(5, Recorder("old"));
        Watcher.Unsubscribe(5);
    }
    Watcher.Subscribe(5, Recorder("new"));
    // An "old" record may already satisfy this wait, because a round can last long enough for a
    // delivery. The sleep after it leaves time for the "new" one, and the loop therefore filters
    // by tag.
    ASSERT_TRUE(Calls.WaitFor(1, 2s));
    std::this_thread::sleep_for(50ms);
    for (const TCall& c : Calls.Items()) {
        if (c.tag == "new") {
            EXPECT_EQ(c.flags, kJobChangeFirstSight);
        }
    }
    EXPECT_EQ(Calls.Items().back().tag, "new");
}

} // namespace
