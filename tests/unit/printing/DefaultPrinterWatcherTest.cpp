/*
 * Runs the watcher's periodic reading of the default destination against a fake source and checks
 * which changes reach the handler. The source counts its readings and a recorder keeps each
 * reported text, so the tests mostly wait on those counts, with a two-second limit, instead of
 * guessing at timing. A change has to follow the first reading, because that one only gives the
 * watcher a text to compare with.
 */
#include "printing/info/DefaultPrinterWatcher.h"

#include "CallRecorder.h"
#include "DefaultReadCounter.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakePrinterInfoSource.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pb;
using namespace std::chrono_literals;
using pb::test::TCallRecorder;

namespace {

class DefaultPrinterWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Source.SetDefaultDestination("RAW1");
        Watcher.SetOnChange([this](const std::string& text) { Changes.Add(text); });
    }

    // The watcher is declared after these three and therefore destroyed before them, as its
    // readings and its handler use them.
    FakeEventLog Log;
    pb::test::TDefaultReadCounter<FakePrinterInfoSource> Source;
    TCallRecorder<std::string> Changes;
    // Readings are awaited one by one below; the period only paces them.
    TDefaultPrinterWatcher Watcher { Log, Source, 30ms };
};

TEST_F(DefaultPrinterWatcherTest, ChangeGivesOneCallWithTheNewText)
{
    Watcher.Start();
    ASSERT_TRUE(Source.Reads.WaitFor(1, 2s));
    Source.SetDefaultDestination("PPD1/draft");
    ASSERT_TRUE(Changes.WaitFor(1, 2s));
    // Three more readings of the unchanged text give a repeated call the chance to show up.
    ASSERT_TRUE(Source.Reads.WaitFor(Source.Reads.Count() + 3, 2s));
    EXPECT_EQ(Changes.Items(), std::vector<std::string> { "PPD1/draft" });
    Source.SetDefaultDestination("");
    ASSERT_TRUE(Changes.WaitFor(2, 2s));
    EXPECT_EQ(Changes.Items()[1], "");
}

TEST_F(DefaultPrinterWatcherTest, ChangeUndoneBetweenTwoReadingsIsNotReported)
{
    // With an hour between readings only the first one happens, so both changes fall into the same
    // gap. The fixture's own watcher is not started here.
    TDefaultPrinterWatcher slow(Log, Source, 1h);
    slow.SetOnChange([this](const std::string& text) { Changes.Add(text); });
    slow.Start();
    ASSERT_TRUE(Source.Reads.WaitFor(1, 2s));
    Source.SetDefaultDestination("PPD1");
    Source.SetDefaultDestination("RAW1");
    slow.Stop();
    EXPECT_EQ(Source.Reads.Count(), 1u);
    EXPECT_EQ(Changes.Count(), 0u);
}

TEST_F(DefaultPrinterWatcherTest, ChangeSeenWithoutHandlerIsNotReportedLater)
{
    Watcher.SetOnChange(nullptr);
    Watcher.Start();
    ASSERT_TRUE(Source.Reads.WaitFor(1, 2s));
    Source.SetDefaultDestination("PPD1");
    const size_t seen = Source.Reads.Count();
    ASSERT_TRUE(Source.Reads.WaitFor(seen + 2, 2s)); // one reading after the change at least
    // By now the watcher has taken PPD1 as its last text, so the new handler has no difference
    // left to be told of.
    Watcher.SetOnChange([this](const std::string& text) { Changes.Add(text); });
    ASSERT_TRUE(Source.Reads.WaitFor(Source.Reads.Count() + 2, 2s));
    EXPECT_EQ(Changes.Count(), 0u);
}

TEST_F(DefaultPrinterWatcherTest, UnreachableSpoolerIsLoggedOnceAndKeepsTheLastText)
{
    Watcher.Start();
    ASSERT_TRUE(Source.Reads.WaitFor(1, 2s));
    Source.FailWith("Connection refused");
    // At a period of 30 ms this leaves room for about three failed readings, which together may
    // give one log record.
    std::this_thread::sleep_for(100ms);
    Source.FailWith("");
    ASSERT_TRUE(Source.Reads.WaitFor(Source.Reads.Count() + 2, 2s));
    EXPECT_EQ(Changes.Count(), 0u); // the outage is no change of the default
    const auto records = Log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(
        records[0].message, "In DefaultPrinterWatcher: Could not read Registry Key. Description: Connection refused");
}

TEST_F(DefaultPrinterWatcherTest, StopReturnsAtOnce)
{
    TDefaultPrinterWatcher slow(Log, Source, 1h);
    slow.Start();
    ASSERT_TRUE(Source.Reads.WaitFor(1, 2s));
    const auto start = std::chrono::steady_clock::now();
    slow.Stop();
    // The next reading is an hour away, so Stop has to interrupt the wait rather than sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

} // namespace
