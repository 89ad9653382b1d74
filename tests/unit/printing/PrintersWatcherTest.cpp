#include "printing/info/PrintersWatcher.h"

#include "CallRecorder.h"
#include "core/Json.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrinterStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace pb;
using namespace std::chrono_literals;
using pb::test::TCallRecorder;

namespace {

struct TEvent {
    std::string tag;
    uint32_t change;
    Json record;
};

TSpoolPrinterSnapshot PrinterNamed(const std::string& name)
{
    TSpoolPrinterSnapshot p;
    p.name = name;
    p.info = name + " info";
    p.location = "desk";
    p.makeAndModel = "Local Raw Printer";
    p.deviceUri = "socket://127.0.0.1:9100";
    p.stateReasons = { "none" };
    return p;
}

class PrintersWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { Source.SetPrinters({ PrinterNamed("RAW1") }); }
    TPrintUpdateEvent Recorder(const std::string& tag)
    {
        return [this, tag](uint32_t change, const TExtendedInfoPrinter& r, bool last) {
            EXPECT_FALSE(last);
            Events.Add(TEvent { tag, change, ExtendedInfoPrinterToJSON(r) });
        };
    }
    /// Started, with the first snapshot taken (so that the changes below are news).
    void StartWatcher()
    {
        Watcher.Start();
        std::this_thread::sleep_for(40ms);
    }
    std::vector<std::string> Tags()
    {
        std::vector<std::string> tags;
        for (const TEvent& e : Events.Items())
            tags.push_back(e.tag);
        return tags;
    }

    FakeEventLog Log;
    FakePrinterInfoSource Source;
    TCallRecorder<TEvent> Events;
    TPrintersWatcher Watcher { Log, Source, "host1", 10ms };
};

TEST_F(PrintersWatcherTest, SubscribingNeedsARunningWatcher)
{
    EXPECT_FALSE(Watcher.Running());
    EXPECT_EQ(Watcher.Subscribe(1, Recorder("a")), 0u);
    Watcher.Start();
    EXPECT_TRUE(Watcher.Running());
    EXPECT_NE(Watcher.Subscribe(1, Recorder("a")), 0u);
}

TEST_F(PrintersWatcherTest, ChangesReachTheMatchingMasksOnly)
{
    StartWatcher();
    for (uint32_t mask : { 1u, 5u, 4u, 0xFFFFFFFAu })
        Watcher.Subscribe(mask, Recorder(std::to_string(mask)));

    Source.SetDefault("NEW");
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW") });
    ASSERT_TRUE(Events.WaitFor(2, 2s));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(Tags(), (std::vector<std::string> { "1", "5" }));
    const TEvent added = Events.Items()[0];
    EXPECT_EQ(added.change, kPrinterChangeAdd);
    EXPECT_EQ(added.record["Name"], "NEW");
    EXPECT_EQ(added.record["Location"], "desk");
    EXPECT_EQ(added.record["IsDefault"], true);
    EXPECT_EQ(added.record["SystemName"], "host1");
    EXPECT_EQ(added.record.size(), 85u);

    auto changed = PrinterNamed("RAW1");
    changed.state = 5;
    changed.stateReasons = { "paused" };
    Source.SetPrinters({ changed, PrinterNamed("NEW") });
    ASSERT_TRUE(Events.WaitFor(3, 2s));
    std::this_thread::sleep_for(40ms);
    ASSERT_EQ(Events.Count(), 3u);
    const TEvent modified = Events.Items()[2];
    EXPECT_EQ(modified.tag, "4294967290");
    EXPECT_EQ(modified.change, kPrinterChangeSet);
    EXPECT_EQ(modified.record["Name"], "RAW1");
    EXPECT_EQ(modified.record["PrinterState"], kPrinterStatusPaused);

    Source.SetPrinters({ changed });
    ASSERT_TRUE(Events.WaitFor(5, 2s));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(Tags(), (std::vector<std::string> { "1", "5", "4294967290", "5", "4" }));
    const TEvent deleted = Events.Items()[3];
    EXPECT_EQ(deleted.change, kPrinterChangeDelete);
    TExtendedInfoPrinter nameOnly;
    nameOnly.Name.SetValue("NEW");
    EXPECT_EQ(deleted.record, ExtendedInfoPrinterToJSON(nameOnly));
}

TEST_F(PrintersWatcherTest, EveryComparedAttributeCountsAsAChange)
{
    using TChange = void (*)(TSpoolPrinterSnapshot&);
    const std::vector<std::pair<const char*, TChange>> cases = {
        { "state", [](TSpoolPrinterSnapshot& p) { p.state = 4; } },
        { "reasons", [](TSpoolPrinterSnapshot& p) { p.stateReasons = { "media-empty-error" }; } },
        { "accepting", [](TSpoolPrinterSnapshot& p) { p.accepting = false; } },
        { "config time", [](TSpoolPrinterSnapshot& p) { p.configChangeTime = 5; } },
        { "info", [](TSpoolPrinterSnapshot& p) { p.info = "x"; } },
        { "device", [](TSpoolPrinterSnapshot& p) { p.deviceUri = "socket://127.0.0.1:1"; } },
        { "shared", [](TSpoolPrinterSnapshot& p) { p.shared = true; } },
        { "queued jobs", [](TSpoolPrinterSnapshot& p) { p.queuedJobCount = 1; } },
        { "resolution", [](TSpoolPrinterSnapshot& p) { p.xdpi = p.ydpi = 600; } },
    };
    StartWatcher();
    Watcher.Subscribe(kPrinterChangeSet, Recorder("set"));
    size_t expected = 0;
    for (const auto& [what, change] : cases) {
        auto p = PrinterNamed("RAW1");
        change(p);
        Source.SetPrinters({ p });
        EXPECT_TRUE(Events.WaitFor(++expected, 2s)) << what;
        Source.SetPrinters({ PrinterNamed("RAW1") });
        EXPECT_TRUE(Events.WaitFor(++expected, 2s)) << what << " back";
    }
}

TEST_F(PrintersWatcherTest, CallbackUnderTwoMatchingMasksIsCalledTwiceAndTokensPartThem)
{
    StartWatcher();
    const TPrintUpdateEvent same = Recorder("same");
    Watcher.Subscribe(1, same);
    const auto second = Watcher.Subscribe(5, same);
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW") });
    ASSERT_TRUE(Events.WaitFor(2, 2s));
    Watcher.Unsubscribe(second);
    Watcher.Unsubscribe(second); // twice: nothing
    Watcher.Unsubscribe(123456); // unknown: nothing
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW"), PrinterNamed("NEW2") });
    ASSERT_TRUE(Events.WaitFor(3, 2s));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(Events.Count(), 3u);
}

TEST_F(PrintersWatcherTest, UnsubscribeWaitsForARunningCallback)
{
    StartWatcher();
    std::promise<void> entered;
    std::atomic<bool> release { false }, ended { false };
    const auto token = Watcher.Subscribe(1, [&](uint32_t, const TExtendedInfoPrinter&, bool) {
        entered.set_value();
        while (!release)
            std::this_thread::sleep_for(1ms);
        ended = true;
    });
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW") });
    entered.get_future().wait();
    auto unsubscribed = std::async(std::launch::async, [&] {
        Watcher.Unsubscribe(token);
        return ended.load();
    });
    EXPECT_EQ(unsubscribed.wait_for(50ms), std::future_status::timeout);
    release = true;
    EXPECT_TRUE(unsubscribed.get());
}

TEST_F(PrintersWatcherTest, CallbackMayUnsubscribeItselfAndSubscribeOthers)
{
    StartWatcher();
    TPrintersWatcher::TToken self = 0;
    self = Watcher.Subscribe(1, [&](uint32_t change, const TExtendedInfoPrinter& r, bool last) {
        Watcher.Unsubscribe(self);
        Watcher.Subscribe(1, Recorder("added later"));
        Recorder("self")(change, r, last);
    });
    Watcher.Subscribe(1, Recorder("after"));
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW") });
    ASSERT_TRUE(Events.WaitFor(3, 2s));
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW"), PrinterNamed("NEW2") });
    ASSERT_TRUE(Events.WaitFor(5, 2s));
    std::this_thread::sleep_for(40ms);
    // The new one is called at once, in the same walk.
    EXPECT_EQ(Tags(), (std::vector<std::string> { "self", "after", "added later", "after", "added later" }));
}

TEST_F(PrintersWatcherTest, ThrowingCallbackIsLoggedAndTheWatcherGoesOn)
{
    StartWatcher();
    Watcher.Subscribe(1, [](uint32_t, const TExtendedInfoPrinter&, bool) { throw std::runtime_error("boom"); });
    Watcher.Subscribe(1, Recorder("a"));
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW") });
    ASSERT_TRUE(Events.WaitFor(1, 2s));
    Source.SetPrinters({ PrinterNamed("RAW1"), PrinterNamed("NEW"), PrinterNamed("NEW2") });
    ASSERT_TRUE(Events.WaitFor(2, 2s));
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "In PrintersWatcher a subscriber failed. Description: boom");
}

TEST_F(PrintersWatcherTest, UnreachableSpoolerIsLoggedOnceAndChangesMeanwhileStillCount)
{
    StartWatcher();
    Watcher.Subscribe(5, Recorder("a"));
    Source.FailWith("Connection refused");
    std::this_thread::sleep_for(60ms);
    Source.SetPrinters({ PrinterNamed("NEW") });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Events.Count(), 0u);
    Source.FailWith("");
    ASSERT_TRUE(Events.WaitFor(2, 2s));
    const auto events = Events.Items();
    EXPECT_EQ(events[0].change, kPrinterChangeAdd);
    EXPECT_EQ(events[1].change, kPrinterChangeDelete);
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EventType::Error);
    EXPECT_EQ(records[0].message, "In PrintersWatcher OS Error: 1280. Description: Connection refused");
}

TEST_F(PrintersWatcherTest, StopReturnsAtOnce)
{
    TPrintersWatcher slow(Log, Source, "host1", 1h);
    slow.Start();
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    slow.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

} // namespace
