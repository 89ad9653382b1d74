// The print-job operation where the GUI thread and the watcher's thread meet: spooler jobs that
// end while the constructor still prints, or before it subscribed, and pages that leave while
// records are on their way. "ClientPrintJob done" must come exactly once, after the final record
// and right before the last reply, and a released handler must hear nothing more.

#include "PrintJobFixture.h"
#include "printing/jobs/PrintJobHandler.h"

#include <random>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

class PrintJobRaceTest : public PrintJobFixture {
protected:
    // Checks one request's whole reply sequence: "Parsing OK", records (each id's last one final),
    // then done and last once each, nothing after.
    void ExpectCompleteSequence(const std::string& id, size_t jobs)
    {
        const auto replies = RepliesOf(id);
        ASSERT_GE(replies.size(), 3 + jobs) << id;
        EXPECT_TRUE(IsData(replies.front(), kParsingOk)) << id;
        EXPECT_TRUE(IsLast(replies.back())) << id;
        EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone)) << id;
        std::map<int64_t, int64_t> lastState;
        size_t done = 0, last = 0;
        for (size_t i = 1; i + 2 < replies.size(); ++i) {
            ASSERT_TRUE(replies[i]["data"].contains("state")) << id << " reply " << i << ": " << replies[i];
            lastState[replies[i]["data"]["id"].get<int64_t>()] = replies[i]["data"]["state"].get<int64_t>();
        }
        for (const Json& reply : replies) {
            done += IsData(reply, kDone);
            last += IsLast(reply);
        }
        EXPECT_EQ(done, 1u) << id;
        EXPECT_EQ(last, 1u) << id;
        EXPECT_EQ(lastState.size(), jobs) << id;
        for (const auto& [job, state] : lastState)
            EXPECT_EQ(state, 4224) << id << " job " << job << " ended without its final record first";
    }
};

TEST_F(PrintJobRaceTest, DoneComesOnceAfterTheFinalRecordsWhenJobsEndWhilePrinting)
{
    // Two passes per job (manual duplex), each a spooler job that ends at once, at a random moment
    // or before its subscription; records race the constructor's end of printing.
    std::atomic<uint32_t> nextId { 1000 };
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 2, nextId, [this] { return Boxes(); });
    constexpr int kJobs = 60;
    std::atomic<bool> stop { false };
    std::thread ender([&] {
        std::mt19937 random(7);
        while (!stop) {
            const uint32_t id = 1000 + random() % (2 * kJobs);
            SetJob(id, 9);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });
    for (uint32_t id = 1000; id < 1000 + 2 * kJobs; ++id)
        SetJob(id, id % 3 == 0 ? 9 : 5); // a third has ended before anyone asks
    for (int i = 0; i < kJobs; ++i) {
        const std::string id = "race" + std::to_string(1000 + i);
        const Json files = Json::array(
            { { { "file_name", "a.pdf" }, { "file_type", 5 }, { "copies", 1 }, { "manual_duplex", true } } });
        const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "a.pdf", "%PDF" } });
        Send(PrintJobFrame(PrintJobBody(zip, Json { { "type", 0 } }), id));
    }
    for (uint32_t id = 1000; id < 1000 + 2 * kJobs; ++id)
        SetJob(id, 9);
    stop = true;
    ender.join();
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(WaitForLast("race" + std::to_string(1000 + i))) << i;
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < kJobs; ++i)
        ExpectCompleteSequence("race" + std::to_string(1000 + i), 2);
    gui.Drain();
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobRaceTest, FinalRecordOfAnEarlierFileComesBeforeDoneWhenPrintingEndsMeanwhile)
{
    // The first file's spooler job has ended already; its final record arrives while the second
    // file (which yields no job id) is still printing, or right as printing ends.
    std::atomic<uint32_t> nextId { 2000 };
    std::atomic<uint32_t> noId { 0 };
    std::mt19937 random(5);
    std::atomic<int> delay { 0 };
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 1, nextId, [this] { return Boxes(); });
    TScopedStandInDocuments tif(
        TDocumentType::Tif, 1, noId, [this] { return Boxes(); },
        [&] { std::this_thread::sleep_for(std::chrono::microseconds(delay.load())); });
    constexpr int kJobs = 150;
    for (uint32_t id = 2000; id < 2000 + kJobs; ++id)
        SetJob(id, 9);
    const Json files = Json::array({ { { "file_name", "a.pdf" }, { "file_type", 5 }, { "copies", 1 } },
        { { "file_name", "b.tif" }, { "file_type", 8 }, { "copies", 1 } } });
    const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "a.pdf", "%PDF" }, { "b.tif", "II*" } });
    for (int i = 0; i < kJobs; ++i) {
        delay = static_cast<int>(random() % 400);
        Send(PrintJobFrame(PrintJobBody(zip, Json { { "type", 0 } }), "next" + std::to_string(1000 + i)));
    }
    for (int i = 0; i < kJobs; ++i) {
        const std::string id = "next" + std::to_string(1000 + i);
        ASSERT_TRUE(WaitForLast(id)) << i;
        const auto replies = RepliesOf(id);
        ASSERT_GE(replies.size(), 5u) << id;
        // "Parsing OK", then the final record and the not-watched reply in either order, done, last.
        size_t finals = 0;
        for (const Json& reply : replies)
            finals += reply.contains("data") && reply["data"].value("state", 0) == 4224;
        EXPECT_EQ(finals, 1u) << id << ": the final record is lost";
        EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone)) << id;
    }
}

TEST_F(PrintJobRaceTest, PagesThatLeaveWhileRecordsArriveReleaseTheirHandlersCleanly)
{
    std::mt19937 random(11);
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t job = 101 + i; // the fake spooler numbers its jobs from 101
        SetJob(job, 5);
        auto connection2 = std::make_shared<FakeConnection>();
        auto page
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *connection2);
        std::weak_ptr<TSubscriberManager> weakPage = page;
        TMemoryStream frame(
            PrintJobFrame(PrintJobBody("raw data", Json { { "type", 0 } }), "leave" + std::to_string(100 + i)));
        gui.Invoke([&] { connection2->DeliverBinary(frame); });
        // The job ends and the page leaves at about the same time.
        const auto endAfter = std::chrono::microseconds(random() % 2000);
        const auto leaveAfter = std::chrono::microseconds(random() % 2000);
        std::thread ender([&] {
            std::this_thread::sleep_for(endAfter);
            SetJob(job, 9);
        });
        std::this_thread::sleep_for(leaveAfter);
        page.reset();
        gui.Invoke([&] { connection2->End(); });
        ender.join();
        gui.Drain();
        size_t after = 0;
        for (const auto& text : connection2->Texts())
            after += text.find("\"last\"") != std::string::npos;
        EXPECT_LE(after, 1u);
        // Later records of the job reach nobody, and the dispatcher is gone once its queue ran.
        const size_t frames = connection2->Frames().size();
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(connection2->Frames().size(), frames);
        gui.Drain();
        EXPECT_TRUE(weakPage.expired()) << i;
    }
    EXPECT_TRUE(WorkFolders().empty());
}

} // namespace
