// Print jobs and print-job groups sent to the built program over TLS, printed on a private cupsd
// (the program inherits CUPS_SERVER) and on loopback listeners that stand in for network printers.

#include "LoopbackSocket.h"
#include "OfficeFixtures.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "core/FileUtils.h"
#include "core/WorkFolder.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// The members of a job-status object, in their order.
const std::vector<std::string> kStatusKeys
    = { "id", "state", "state-description", "completed-pages", "date-completed", "date-creation", "date-processing",
          "name", "printer", "total-pages", "user", "paper", "priority", "total-bytes", "printed-bytes" };

// What the event log says when the print-jobs watcher has been replaced.
constexpr const char* kResetLogged = "Print Jobs Watcher reset succeeded.";

std::vector<std::string> KeysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

/// A raw queue STUCK whose device takes the connection (the kernel's backlog) and never reads or
/// closes it, so the socket backend keeps every job processing until it is cancelled or released.
class TStuckQueue {
public:
    explicit TStuckQueue(TPrivateCups& cups)
    {
        int port = 0;
        m_device = ListenOnLoopback(port);
        cups.RunTool({ "lpadmin", "-p", "STUCK", "-E", "-v", "socket://127.0.0.1:" + std::to_string(port) });
    }
    ~TStuckQueue() { ::close(m_device); }

    /// Lets the oldest held job go: takes its connection, reads it to its end (the backend shuts
    /// its side once everything is sent) and closes it, so the backend finishes the job. The
    /// bytes it sent; nullopt when no connection or no end came within timeout.
    std::optional<std::string> Release(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto waitFor = [&](int fd) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready { fd, POLLIN, 0 };
            return left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) == 1;
        };
        if (!waitFor(m_device))
            return std::nullopt;
        const int connection = ::accept4(m_device, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return std::nullopt;
        std::string bytes;
        char buffer[4096];
        ssize_t n = 0;
        while (waitFor(connection) && (n = ::read(connection, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        ::close(connection);
        if (n != 0)
            return std::nullopt;
        return bytes;
    }
    TStuckQueue(const TStuckQueue&) = delete;
    TStuckQueue& operator=(const TStuckQueue&) = delete;

private:
    int m_device = -1;
};

class PrintJobProgramTest : public ProgramTest {
protected:
    // The program and a page of page.example; the private cupsd must exist before (the program
    // inherits its CUPS_SERVER).
    void StartPage() { StartAndGreet(client, "page.example\r\n"); }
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
        if (!client.SendFrame(
                kBinary, PrintJobFrame(PrintJobBody("held", Json { { "type", 1 }, { "name", "STUCK" } }), id)))
            return {};
        return ReadUntil(client, id, IsStatus);
    }
    // The rest of a followed job's replies after its first status: more job-status objects of
    // that job, the last ending in finalDescription, then done and last; its work folder is gone.
    void ExpectHeldJobEnds(const std::string& id, const Json& jobId, const std::string& finalDescription)
    {
        const auto rest = ReadUntil(client, id, IsLast);
        ASSERT_GE(rest.size(), 3u);
        for (size_t i = 0; i + 2 < rest.size(); ++i) {
            EXPECT_TRUE(IsStatus(rest[i])) << rest[i] << " (nothing but job status before the end)";
            EXPECT_EQ(rest[i]["data"].value("id", Json()), jobId);
        }
        const Json& final = rest[rest.size() - 3]["data"];
        EXPECT_EQ(final["state-description"], finalDescription) << final;
        EXPECT_TRUE(IsData(rest[rest.size() - 2], kDone));
        EXPECT_TRUE(IsLast(rest.back()));
        EXPECT_TRUE(WorkFolders().empty());
    }
    // Starts the page and sends it a job to the stuck queue: "Parsing OK", then the job's first
    // job-status object, not final; that object's data (null after a failure).
    Json StartHeldJob(const std::string& id)
    {
        StartPage();
        if (HasFatalFailure())
            return Json();
        const auto first = SendStuckJob(id);
        if (first.size() != 2 || !IsData(first[0], kParsingOk) || !IsStatus(first[1])) {
            ADD_FAILURE() << "the held job did not start: " << Json(first);
            return Json();
        }
        EXPECT_NE(first[1]["data"]["state"], 4224) << "held by its device";
        return first[1]["data"];
    }
    // A ping on the same connection, answered at once.
    void ExpectPingAnswered(const std::string& id)
    {
        const auto replies = Ask(client, id, "ping", Json::object());
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0]["data"], Json({ { "pong", nullptr } }));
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

    TestWsClient client { std::chrono::seconds(20) };
};

TEST_F(PrintJobProgramTest, RawJobToAnInstalledRawQueueIsFollowedToItsEnd)
{
    TPrivateCups cups({ { "RAW1", "RAW2" }, {}, "RAW2" });
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies
        = SendJob(PrintJobFrame(PrintJobBody(AllByteValues(), Json { { "type", 1 }, { "name", "RAW1" } }), "rawjob01"),
            "rawjob01");
    ExpectFollowedToCompletion(replies, "RAW1");
    ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("RAW1").Received()[0], AllByteValues()) << "every byte value arrives unchanged";
    EXPECT_TRUE(WorkFolders().empty());

    // The same through the default printer.
    const auto viaDefault
        = SendJob(PrintJobFrame(PrintJobBody("to the default", Json { { "type", 0 } }), "default1"), "default1");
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
    const Json kind = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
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
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    TStuckQueue stuck(cups);
    const Json status = StartHeldJob("stuck001");
    if (status.is_null())
        return;
    // A while later it is still followed, not done.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(WorkFolders().size(), 1u) << "the job's files stay while it is followed";

    cups.RunTool({ "cancel", std::to_string(status["id"].get<int64_t>()) });
    ExpectHeldJobEnds("stuck001", status["id"], "DELETED");
}

TEST_F(PrintJobProgramTest, JobFollowedWhileAPrinterIsAddedStillEndsWithDone)
{
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    TStuckQueue stuck(cups);
    const Json status = StartHeldJob("across01");
    if (status.is_null())
        return;
    const size_t resetsBefore = CountLogged("information", kResetLogged);

    // A new queue makes the program replace its print-jobs watcher while the job is followed.
    cups.AddRawQueue("NEW");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (CountLogged("information", kResetLogged) == resetsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(CountLogged("information", kResetLogged), resetsBefore) << "no watcher reset within 10 s";

    // The device lets the job go: the new watcher sees it complete and the page gets its end.
    const auto held = stuck.Release();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, "held");
    ExpectHeldJobEnds("across01", status["id"], "PRINTED,COMPLETE");
    ExpectPingAnswered("ping0001");
}

TEST_F(PrintJobProgramTest, ZipWhoseSecondFileIsMissingPrintsTheFirstAndCancelsTheRest)
{
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    TempFolder pictures;
    WritePicture(pictures / "a.png", FIF_PNG, 40, 30, 96, 96);
    const std::string picture = ReadText(pictures / "a.png");
    const Json files = Json::array({ { { "file_name", "a.png" }, { "file_type", 0 }, { "copies", 1 } },
        { { "file_name", "b.png" }, { "file_type", 0 }, { "copies", 1 } },
        { { "file_name", "c.png" }, { "file_type", 0 }, { "copies", 1 } } });
    const std::string zip
        = MakeZip({ { "metadata.json", DumpJson(files) }, { "a.png", picture }, { "c.png", picture } });
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies
        = SendJob(PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "RAW1" } }), "zipjob01"), "zipjob01");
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

TEST_F(PrintJobProgramTest, ZipOfRawFilesWhoseSecondIsMissingPrintsTheFirstAndCancelsTheRest)
{
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    // Printer data as a driver writes it (a PCL reset around text): the server types it as raw
    // printer data, which a raw queue sends to its device as it is.
    const std::string first = "\x1b"
                              "E"
                              "first raw file\r\n\x0c\x1b"
                              "E";
    const std::string third = "\x1b"
                              "E"
                              "third raw file\r\n\x0c\x1b"
                              "E";
    const Json files = Json::array({ { { "file_name", "a.prn" }, { "copies", 1 } },
        { { "file_name", "b.prn" }, { "copies", 1 } }, { { "file_name", "c.prn" }, { "copies", 1 } } });
    const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "a.prn", first }, { "c.prn", third } });
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies
        = SendJob(PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "RAW1" } }), "zipraw01"), "zipraw01");
    ASSERT_GE(replies.size(), 3u) << Json(replies);
    EXPECT_TRUE(IsData(replies.front(), kParsingOk));
    // A name without an entry is not written to the work folder; the spooler cannot then read it.
    EXPECT_EQ(replies[replies.size() - 2]["type"], "error");
    EXPECT_EQ(replies[replies.size() - 2]["data"],
        "Job cancelled: b.prn: Cannot read the document: No such file or directory");
    EXPECT_TRUE(IsLast(replies.back()));
    // The first file's job is followed until the second fails; the records that reach the page
    // before the error (the failure withdraws them, so there may be none) are that job's.
    for (size_t i = 1; i + 2 < replies.size(); ++i) {
        ASSERT_TRUE(IsStatus(replies[i])) << replies[i];
        EXPECT_EQ(KeysOf(replies[i]["data"]), kStatusKeys);
        EXPECT_EQ(replies[i]["data"]["name"], "a.prn");
    }
    ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("RAW1").Received()[0], first) << "the raw file arrives as it is";
    // The server made one job only: the third file was never submitted.
    EXPECT_EQ(cups.JobAttributes(1)["job-name"], "a.prn");
    EXPECT_EQ(cups.JobAttributes(1)["document-format-detected"], "application/vnd.cups-raw");
    EXPECT_TRUE(cups.JobAttributes(2).empty()) << "the third file is not printed";
    EXPECT_EQ(cups.Capture("RAW1").Received().size(), 1u);
    EXPECT_TRUE(WorkFolders().empty());
    ExpectPingAnswered("ping0001");
}

// Whether the program has a child process whose command line holds word.
bool HasChildWith(pid_t parent, const std::string& word)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string stat = ReadText(entry.path() / "stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && ReadText(entry.path() / "cmdline").find(word) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(PrintJobProgramTest, AnotherPageIsServedWhileADocumentIsConverted)
{
    const TOfficeFixtures office(PB_OFFICE_FIXTURE_DIR, PB_OFFICE_FIXTURE_SCRIPT);
    TPrivateCups cups({ {}, { "PPD1" }, "PPD1" });
    const Json files = Json::array({ { { "file_name", "letter.docx" }, { "file_type", 3 }, { "copies", 1 } } });
    const std::string zip
        = MakeZip({ { "metadata.json", DumpJson(files) }, { "letter.docx", ReadText(office.Path("letter.docx")) } });
    StartPage();
    if (HasFatalFailure())
        return;
    TestWsClient other;
    ASSERT_NE(Open(other, "https://page.example").find(" 101 "), std::string::npos);
    ASSERT_TRUE(other.ReadText().has_value());

    ASSERT_TRUE(client.SendFrame(
        kBinary, PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "PPD1" } }), "office01")));
    const auto started = ReadUntil(client, "office01", [](const Json&) { return true; });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(IsData(started[0], kParsingOk));
    // The conversion runs in a helper process of the program's.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!HasChildWith(sandbox.Pid(), "soffice") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(HasChildWith(sandbox.Pid(), "soffice")) << "no conversion started";

    const auto pingSent = std::chrono::steady_clock::now();
    const auto pong = Ask(other, "pingwait", "ping", Json::object());
    const auto pingMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pingSent).count();
    ASSERT_EQ(pong.size(), 2u);
    EXPECT_EQ(pong[0]["data"], Json({ { "pong", nullptr } }));
    // Answered before the conversion's result reached the spooler.
    EXPECT_TRUE(cups.JobAttributes(1).empty()) << "the ping waited for the conversion";
    RecordProperty("ping_during_conversion_ms", std::to_string(pingMs));

    const auto rest = ReadUntil(client, "office01", IsLast);
    RecordProperty("done_after_ping_sent_ms",
        std::to_string(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pingSent).count()));
    ASSERT_GE(rest.size(), 3u);
    EXPECT_TRUE(IsData(rest[rest.size() - 2], kDone)) << rest[rest.size() - 2];
    EXPECT_TRUE(IsLast(rest.back()));
    EXPECT_EQ(rest[rest.size() - 3]["data"]["state-description"], "PRINTED,COMPLETE") << rest[rest.size() - 3];
    EXPECT_EQ(cups.WaitForJobEnd(1), "completed");
    ASSERT_TRUE(cups.Capture("PPD1").WaitForConnections(1));
    EXPECT_EQ(cups.Capture("PPD1").Received()[0].rfind("%!PS", 0), 0u) << "the converted pages through the driver";
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobProgramTest, FileTheServerCannotTypeFailsWithItsCause)
{
    TPrivateCups cups({ {}, { "PPD1" }, "PPD1" });
    std::string noise(4096, '\0');
    std::mt19937 random(42);
    for (char& c : noise)
        c = static_cast<char>(random());
    const Json files = Json::array({ { { "file_name", "blob.bin" }, { "copies", 1 } } });
    const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "blob.bin", noise } });
    StartPage();
    if (HasFatalFailure())
        return;
    const auto replies
        = SendJob(PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "PPD1" } }), "noise001"), "noise001");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_EQ(replies[1]["type"], "error");
    EXPECT_EQ(replies[1]["data"], "Job cancelled: blob.bin: the print server does not know this kind of file");
    EXPECT_TRUE(IsLast(replies[2]));
    // Held while the server typed it, then cancelled before anything reached the device.
    EXPECT_EQ(cups.WaitForJobEnd(1), "canceled");
    EXPECT_FALSE(cups.Capture("PPD1").WaitForConnections(1, 500ms));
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
        { "\x07", "Invalid ClientPrintJob: The data indexes are not consistent" },
        { LongWord(100) + "short", "Invalid ClientPrintJob: The data indexes are not consistent" },
        { JobBody("raw", "{\"type\":1,"), "Invalid ClientPrintJob: JSON data is invalid: ", true },
        { JobBody("raw", R"({"type":9})"), "ClientPrintJob parsing error: Invalid printer type" },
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
    TPrivateCups cups({ { "RAW1", "RAW2" }, {}, "RAW1" });
    StartPage();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> jobs = {
        PrintJobBody("first job", Json { { "type", 1 }, { "name", "RAW1" } }),
        JobBody("broken", "{\"type\":1"),
        PrintJobBody("third job", Json { { "type", 1 }, { "name", "RAW2" } }),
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
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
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
    cups.RunTool({ "cancel", "-a", "STUCK" });
    TestWsClient next;
    ASSERT_NE(Open(next, "https://page.example").find(" 101 "), std::string::npos);
    ASSERT_TRUE(next.ReadText().has_value());
    const auto pong = Ask(next, "p", "ping", Json::object());
    ASSERT_EQ(pong.size(), 2u);
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0);
}

/// The names in folder that begin with one of prefixes.
std::vector<std::string> EntriesStartingWith(const std::string& folder, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& prefix : prefixes)
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
    }
    return names;
}

/// Whether process pid has ended (gone, or a zombie waiting for its parent), within 5 s.
bool ProcessEnded(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(PrintJobProgramTest, TheNextStartRemovesTheWorkFoldersOfAKilledInstanceOnly)
{
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    TStuckQueue stuck(cups);
    if (StartHeldJob("killed01").is_null())
        return;
    const std::vector<std::string> jobFolders = WorkFolders();
    ASSERT_EQ(jobFolders.size(), 1u);
    // A drawn document and a conversion that the killed run left, and a folder that another
    // running instance of this user holds.
    const std::string tmp = sandbox.TempFolder();
    std::filesystem::create_directory(tmp + "/print.Ab12Cd");
    WriteText(tmp + "/print.Ab12Cd/document.pdf", "print data");
    std::filesystem::create_directories(tmp + "/office.Xy34Zw/profile");
    const THeldFolder running = THeldFolder::MakeUnique("pfg", tmp);

    sandbox.Signal(SIGKILL);
    sandbox.WaitForExit();
    EXPECT_EQ(WorkFolders().size(), 2u) << "a killed process removes nothing";
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    EXPECT_EQ(WorkFolders(), std::vector<std::string> { running.Path() });
    EXPECT_TRUE(EntriesStartingWith(tmp, { "print.", "office." }).empty());
    cups.RunTool({ "cancel", "-a", "STUCK" });
}

TEST_F(PrintJobProgramTest, SigtermWhileAJobIsFollowedEndsWith0AndRemovesItsWorkFolder)
{
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    TStuckQueue stuck(cups);
    if (StartHeldJob("sigterm1").is_null())
        return;
    ASSERT_EQ(WorkFolders().size(), 1u);
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0);
    EXPECT_TRUE(WorkFolders().empty());
    cups.RunTool({ "cancel", "-a", "STUCK" });
}

TEST_F(PrintJobProgramTest, SigtermDuringAConversionEndsTheOfficeAndRemovesEveryFolderOfTheJob)
{
    // An office that starts and then works for ever, keeping a temporary file as the real one does.
    TempFolder bin;
    const std::string officePid = bin / "office.pid";
    WriteText(
        bin / "soffice", "#!/bin/sh\necho $$ > '" + officePid + "'\n: > \"$TMPDIR/lu12345abcd.tmp\"\nexec sleep 60\n");
    std::filesystem::permissions(bin / "soffice", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.Path() + ":" + path).c_str(), 1);
    TPrivateCups cups({ {}, { "PPD1" }, "PPD1" });
    StartPage();
    ::setenv("PATH", path.c_str(), 1);
    if (HasFatalFailure())
        return;
    const Json files = Json::array({ { { "file_name", "long.docx" }, { "file_type", 3 }, { "copies", 1 } } });
    const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "long.docx", "not read" } });
    ASSERT_TRUE(client.SendFrame(
        kBinary, PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "PPD1" } }), "convert1")));
    std::optional<std::string> pid;
    for (int i = 0; i < 2000 && !(pid && !pid->empty()); ++i) {
        std::this_thread::sleep_for(10ms);
        pid = ReadWholeFile(officePid);
    }
    ASSERT_TRUE(pid && !pid->empty()) << "no conversion started";
    const std::string tmp = sandbox.TempFolder();
    EXPECT_EQ(EntriesStartingWith(tmp, { "pfg", "converted.", "office." }).size(), 3u);

    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0);
    EXPECT_TRUE(ProcessEnded(static_cast<pid_t>(std::stoi(*pid)))) << "the office outlived the program";
    EXPECT_EQ(EntriesStartingWith(tmp, { "pfg", "converted.", "office.", "lu" }), std::vector<std::string> {});
}

} // namespace
