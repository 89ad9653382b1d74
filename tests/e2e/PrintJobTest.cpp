// Print jobs and print-job groups sent to the built program over TLS, printed on a private cupsd
// (the program inherits CUPS_SERVER) and on loopback listeners that stand in for network printers.

#include "LoopbackSocket.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// The members of a job-status object, in their order.
const std::vector<std::string> kStatusKeys = {"id", "state", "state-description", "completed-pages", "date-completed",
                                              "date-creation", "date-processing", "name", "printer", "total-pages",
                                              "user", "paper", "priority", "total-bytes", "printed-bytes"};

bool IsData(const Json& reply, const Json& data)
{
    return reply["type"] == "message" && reply.value("data", Json()) == data;
}
bool IsStatus(const Json& reply)
{
    return reply["type"] == "message" && reply.contains("data") && reply["data"].contains("state-description");
}
bool IsLast(const Json& reply) { return reply.contains("last"); }

std::vector<std::string> KeysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

/// A raw queue STUCK whose device takes the connection (the kernel's backlog) and never reads or
/// closes it, so the socket backend keeps every job processing until it is cancelled.
class TStuckQueue {
public:
    explicit TStuckQueue(TPrivateCups& cups)
    {
        int port = 0;
        m_device = ListenOnLoopback(port);
        cups.RunTool({"lpadmin", "-p", "STUCK", "-E", "-v", "socket://127.0.0.1:" + std::to_string(port)});
    }
    ~TStuckQueue() { ::close(m_device); }
    TStuckQueue(const TStuckQueue&) = delete;
    TStuckQueue& operator=(const TStuckQueue&) = delete;

private:
    int m_device = -1;
};

class PrintJobProgramTest : public ProgramTest {
protected:
    // The program and a page of page.example; the private cupsd must exist before (the program
    // inherits its CUPS_SERVER).
    void StartPage()
    {
        StartAndGreet(client, "page.example\r\n");
    }
    // Sends a binary message and reads the request's replies up to its last reply.
    std::vector<Json> SendJob(const std::string& frame, const std::string& id)
    {
        if (!client.SendFrame(kBinary, frame))
            return {};
        return ReadUntil(client, id, IsLast);
    }
    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.TempFolder()))
            if (entry.path().filename().string().rfind("pfg", 0) == 0)
                out.push_back(entry.path().string());
        return out;
    }
    // Sends a job to the stuck queue and reads up to its first job-status object: "Parsing OK" and
    // that object.
    std::vector<Json> SendStuckJob(const std::string& id)
    {
        if (!client.SendFrame(kBinary, PrintJobFrame(PrintJobBody("held", Json {{"type", 1}, {"name", "STUCK"}}), id)))
            return {};
        return ReadUntil(client, id, IsStatus);
    }
    // A ping on the same connection, answered at once.
    void ExpectPingAnswered(const std::string& id)
    {
        const auto replies = Ask(client, id, "ping", Json::object());
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0]["data"], Json({{"pong", nullptr}}));
    }
    // A raw job to printer, followed to its end: Parsing OK, job-status objects ending in the
    // completed state, done, last.
    void ExpectFollowedToCompletion(const std::vector<Json>& replies, const std::string& queue)
    {
        ASSERT_GE(replies.size(), 4u);
        EXPECT_TRUE(IsData(replies.front(), kParsingOk));
        EXPECT_TRUE(IsLast(replies.back()));
        EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone));
        size_t statuses = 0;
        for (size_t i = 1; i + 2 < replies.size(); ++i) {
            ASSERT_TRUE(IsStatus(replies[i])) << replies[i];
            EXPECT_EQ(KeysOf(replies[i]["data"]), kStatusKeys);
            EXPECT_EQ(replies[i]["data"]["printer"], queue);
            ++statuses;
        }
        ASSERT_GE(statuses, 1u);
        const Json& final = replies[replies.size() - 3]["data"];
        EXPECT_EQ(final["state"], 4224) << final;
        EXPECT_EQ(final["state-description"], "PRINTED,COMPLETE");
    }

    TestWsClient client {std::chrono::seconds(20)};
};

TEST_F(PrintJobProgramTest, RawJobToAnInstalledRawQueueIsFollowedToItsEnd)
{
    TPrivateCups cups({{"RAW1", "RAW2"}, {}, "RAW2"});
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies = SendJob(PrintJobFrame(PrintJobBody(AllByteValues(), Json {{"type", 1}, {"name", "RAW1"}}), "rawjob01"), "rawjob01");
    ExpectFollowedToCompletion(replies, "RAW1");
    ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("RAW1").Received()[0], AllByteValues()) << "every byte value arrives unchanged";
    EXPECT_TRUE(WorkFolders().empty());

    // The same through the default printer.
    const auto viaDefault = SendJob(PrintJobFrame(PrintJobBody("to the default", Json {{"type", 0}}), "default1"), "default1");
    ExpectFollowedToCompletion(viaDefault, "RAW2");
    ASSERT_TRUE(cups.Capture("RAW2").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("RAW2").Received()[0], "to the default");
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobProgramTest, RawJobToANetworkPrinterEndsRightAfterSending)
{
    TCaptureListener printer;
    StartPage();
    if (HasFatalFailure())
        return;
    const Json kind = {{"type", 4}, {"ip", "127.0.0.1"}, {"port", printer.Port()}};
    const auto replies = SendJob(PrintJobFrame(PrintJobBody(AllByteValues(), kind), "network1"), "network1");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_TRUE(IsData(replies[1], kDone));
    EXPECT_TRUE(IsLast(replies[2]));
    ASSERT_TRUE(printer.WaitForConnections(1));
    EXPECT_EQ(printer.Received()[0], AllByteValues());
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobProgramTest, JobOfAQueueWhoseDeviceDoesNotAnswerEndsWhenItIsCancelled)
{
    TPrivateCups cups({{"RAW1"}, {}, "RAW1"});
    TStuckQueue stuck(cups);
    StartPage();
    if (HasFatalFailure())
        return;
    const auto first = SendStuckJob("stuck001");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(IsData(first[0], kParsingOk));
    const Json status = first[1]["data"];
    EXPECT_NE(status["state"], 4224);
    // A while later it is still followed, not done.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(WorkFolders().size(), 1u) << "the job's files stay while it is followed";

    cups.RunTool({"cancel", std::to_string(status["id"].get<int64_t>())});
    const auto rest = ReadUntil(client, "stuck001", IsLast);
    ASSERT_GE(rest.size(), 3u);
    for (size_t i = 0; i + 2 < rest.size(); ++i)
        EXPECT_TRUE(IsStatus(rest[i])) << rest[i] << " (nothing but job status before the end)";
    const Json& final = rest[rest.size() - 3]["data"];
    EXPECT_EQ(final["state-description"], "DELETED") << final;
    EXPECT_TRUE(IsData(rest[rest.size() - 2], kDone));
    EXPECT_TRUE(IsLast(rest.back()));
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobProgramTest, ZipWhoseSecondFileIsMissingPrintsTheFirstAndCancelsTheRest)
{
    TPrivateCups cups({{"RAW1"}, {}, "RAW1"});
    TempFolder pictures;
    WritePicture(pictures / "a.png", FIF_PNG, 40, 30, 96, 96);
    const std::string picture = ReadText(pictures / "a.png");
    const Json files = Json::array({{{"file_name", "a.png"}, {"file_type", 0}, {"copies", 1}},
                                    {{"file_name", "b.png"}, {"file_type", 0}, {"copies", 1}},
                                    {{"file_name", "c.png"}, {"file_type", 0}, {"copies", 1}}});
    const std::string zip = MakeZip({{"metadata.json", DumpJson(files)}, {"a.png", picture}, {"c.png", picture}});
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies = SendJob(PrintJobFrame(PrintJobBody(zip, Json {{"type", 1}, {"name", "RAW1"}}), "zipjob01"), "zipjob01");
    ASSERT_GE(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies.front(), kParsingOk));
    EXPECT_EQ(replies[replies.size() - 2]["type"], "error");
    EXPECT_EQ(replies[replies.size() - 2]["data"], "Job cancelled: Could not load image file.");
    EXPECT_TRUE(IsLast(replies.back()));
    for (size_t i = 1; i + 2 < replies.size(); ++i)
        EXPECT_TRUE(IsStatus(replies[i])) << replies[i] << " (only the first file's job is followed)";
    ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(1));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(cups.Capture("RAW1").Received().size(), 1u) << "the third file is not printed";
    EXPECT_THAT(cups.Capture("RAW1").Received()[0], StartsWith("%PDF")) << "the picture as a drawn page";
    EXPECT_TRUE(WorkFolders().empty());
    ExpectPingAnswered("ping0001");
}

TEST_F(PrintJobProgramTest, BodiesThatDoNotParseAreAnsweredAndTheConnectionGoesOn)
{
    StartPage();
    if (HasFatalFailure())
        return;
    struct Case {
        std::string body, error;
        bool prefix = false;
    };
    const Case cases[] = {
        {"\x07", "Invalid ClientPrintJob: The data indexes are not consistent"},
        {LongWord(100) + "short", "Invalid ClientPrintJob: The data indexes are not consistent"},
        {JobBody("raw", "{\"type\":1,"), "Invalid ClientPrintJob: JSON data is invalid: ", true},
        {JobBody("raw", R"({"type":9})"), "ClientPrintJob parsing error: Invalid printer type"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "badjob0" + std::to_string(n++);
        const auto replies = SendJob(PrintJobFrame(c.body, id), id);
        ASSERT_EQ(replies.size(), 2u) << c.error;
        EXPECT_EQ(replies[0]["type"], "error");
        if (c.prefix)
            EXPECT_THAT(replies[0]["data"].get<std::string>(), StartsWith(c.error));
        else
            EXPECT_EQ(replies[0]["data"], c.error);
        EXPECT_TRUE(IsLast(replies[1]));
        ExpectPingAnswered("ping000" + std::to_string(n));
    }
    // Each error was also shown on the desktop (the scripted prompter answered it).
    size_t boxes = 0;
    for (const Json& asked : sandbox.Asked())
        boxes += asked["what"] == "message" && asked["kind"] == 1;
    EXPECT_EQ(boxes, std::size(cases));
}

TEST_F(PrintJobProgramTest, GroupOfThreeJobsWithABrokenMiddleOnePrintsTheOthers)
{
    TPrivateCups cups({{"RAW1", "RAW2"}, {}, "RAW1"});
    StartPage();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> jobs = {
        PrintJobBody("first job", Json {{"type", 1}, {"name", "RAW1"}}),
        JobBody("broken", "{\"type\":1"),
        PrintJobBody("third job", Json {{"type", 1}, {"name", "RAW2"}}),
    };
    const auto replies = SendJob(PrintJobGroupFrame(GroupOf(jobs), "group001"), "group001");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_EQ(replies[1]["type"], "error");
    EXPECT_THAT(replies[1]["data"].get<std::string>(), StartsWith("Invalid ClientPrintJob: JSON data is invalid: "));
    EXPECT_TRUE(IsLast(replies[2]));
    ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(1));
    ASSERT_TRUE(cups.Capture("RAW2").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("RAW1").Received()[0], "first job");
    EXPECT_EQ(cups.Capture("RAW2").Received()[0], "third job");
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobProgramTest, PeerThatLeavesWhileItsJobIsFollowedLeavesNothingBehind)
{
    TPrivateCups cups({{"RAW1"}, {}, "RAW1"});
    TStuckQueue stuck(cups);
    StartPage();
    if (HasFatalFailure())
        return;
    const auto first = SendStuckJob("leave001");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(WorkFolders().size(), 1u);
    client.Close();
    // The handler is released with its connection: its work folder goes.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = WorkFolders().empty();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // The spooler job itself goes on; when it ends nothing is sent anywhere, and the program
    // serves the next page.
    cups.RunTool({"cancel", "-a", "STUCK"});
    TestWsClient next;
    ASSERT_NE(Open(next, "https://page.example").find(" 101 "), std::string::npos);
    ASSERT_TRUE(next.ReadText().has_value());
    const auto pong = Ask(next, "p", "ping", Json::object());
    ASSERT_EQ(pong.size(), 2u);
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 200);
}

} // namespace
