// The built program where nobody can answer a question (no display, no scripted prompter): every
// question gets its answer at once and a record in the event log, so pages get their replies; and
// where someone could, error boxes come one at a time however many jobs fail.

#include "GuiApplication.h"
#include "PdfRendering.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "ScanJobReplies.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPdfs.h"
#include "certificates/Certificates.h"
#include "prompts/HeadlessPrompter.h"
#include "settings/ConfigManager.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Clock = std::chrono::steady_clock;

bool IsError(const Json& reply)
{
    return reply.value("type", "") == "error";
}

/// Pings on a page of its own every 50 ms until it ends, and keeps the longest wait for a pong.
class TPinger {
public:
    explicit TPinger(int port)
        : m_thread([this, port] { Run(port); })
    {
    }
    ~TPinger() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(m_longestMs.load()); }
    int Answered() const { return m_answered.load(); }

private:
    void Run(int port)
    {
        TestWsClient client(5s);
        if (!client.Connect(port)
            || client.Upgrade("/", TestWsClient::OriginLine("https://page.example")).find(" 101 ") == std::string::npos
            || !client.ReadText()) {
            m_longestMs = 1000000;
            return;
        }
        for (int n = 0; !m_stop; ++n) {
            const std::string id = "ping" + std::to_string(n);
            const auto asked = Clock::now();
            if (!client.SendFrame(kText, DumpJson(Json { { "id", id }, { "type", "ping" } }))
                || client.ReadText() != R"({"id":")" + id + R"(","type":"message","data":{"pong":null}})"
                || client.ReadText() != LastReply(id)) {
                m_longestMs = 1000000;
                return;
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            m_longestMs = std::max<int64_t>(m_longestMs.load(), waited);
            ++m_answered;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::atomic<bool> m_stop { false };
    std::atomic<int64_t> m_longestMs { 0 };
    std::atomic<int> m_answered { 0 };
    std::thread m_thread;
};

class NobodyAnswersTest : public ProgramTest {
protected:
    // The replies of the request that frame (a text or binary message) starts, up to its last
    // reply, and how long that took.
    std::vector<Json> Timed(TestWsClient& page, uint8_t opcode, const std::string& frame, const std::string& id,
        std::chrono::milliseconds& took)
    {
        const auto sent = Clock::now();
        std::vector<Json> replies;
        if (page.SendFrame(opcode, frame))
            replies = ReadUntil(page, id, IsLast);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        return replies;
    }

    // The event-log records of questions nobody could answer.
    std::vector<std::string> Unanswered()
    {
        std::vector<std::string> out;
        for (const char* type : { "warning", "error" })
            for (const std::string& message : LoggedMessages(type))
                if (message.rfind(HeadlessPrompter::kNobodyCanAnswer, 0) == 0)
                    out.push_back(message);
        return out;
    }

    // Whether a page of origin is refused as a blocked site is: the upgrade, then a close with 403.
    bool Refused(const std::string& origin)
    {
        TestWsClient page(5s);
        if (Open(page, origin).find(" 101 ") == std::string::npos)
            return false;
        const auto frame = page.ReadFrame();
        return frame && frame->opcode == 0x8 && frame->payload == std::string("\x01\x93", 2);
    }
};

TEST_F(NobodyAnswersTest, EveryQuestionIsAnsweredAtOnceAndLoggedWhilePagesAreServed)
{
    TPrivateCupsOptions queues;
    queues.rawQueues = {};
    TPrivateCups cups(queues);
    EnsureGuiApplication();
    TempFolder folder;
    WriteTestPdf(folder / "two.pdf", { { 612, 792 }, { 612, 792 } });

    sandbox.SetNobodyAnswers();
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n127.0.0.1:*\r\n");
    TPinger pinger(sandbox.Port());
    TestWsClient page(20s);
    ASSERT_NE(Open(page, "https://page.example").find(" 101 "), std::string::npos);
    ASSERT_TRUE(page.ReadText().has_value());

    // Each failing request: its error reply, then its last reply, within 5 s.
    const Json closedPort = { { "address", "127.0.0.1" }, { "port", ProgramSandbox::FreePort() } };
    const struct {
        const char* name;
        uint8_t opcode;
        std::string frame;
        std::string id;
    } failing[] = {
        { "a job to a missing printer", kBinary,
            PrintJobFrame(PrintJobBody("raw", Json { { "type", 1 }, { "name", "MISSING" } }), "nojob001"), "nojob001" },
        { "a scan of an unknown scanner", kText, ScanJobRequest("noscan", { { "scanner_name", "no:such" } }),
            "noscan" },
        { "a TCP session to a closed port", kText,
            DumpJson(Json { { "id", "notcp" }, { "type", "tcp" }, { "data", DumpJson(closedPort) } }), "notcp" },
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        std::chrono::milliseconds took {};
        const auto replies = Timed(page, c.opcode, c.frame, c.id, took);
        ASSERT_FALSE(replies.empty());
        EXPECT_TRUE(std::any_of(replies.begin(), replies.end(), IsError)) << Json(replies);
        EXPECT_TRUE(IsLast(replies.back())) << Json(replies);
        EXPECT_LT(took, 5s);
    }

    // An unknown site is refused as a blocked one, and asked (and refused) again next time.
    for (int round = 0; round < 2; ++round) {
        const auto asked = Clock::now();
        EXPECT_TRUE(Refused("https://unknown.example")) << round;
        EXPECT_LT(Clock::now() - asked, 5s);
    }
    EXPECT_EQ(sandbox.ReadDataFile("allow_list"), "page.example\r\n127.0.0.1:*\r\n");
    EXPECT_EQ(sandbox.ReadDataFile("block_list"), "");

    // A manual-duplex job goes on past its prompt and prints both passes: page 2, then page 1.
    const Json files = Json::array(
        { { { "file_name", "two.pdf" }, { "file_type", 5 }, { "copies", 1 }, { "manual_duplex", true } } });
    const std::string body
        = PrintJobBody(MakeZip({ { "metadata.json", DumpJson(files) }, { "two.pdf", ReadText(folder / "two.pdf") } }),
            Json { { "type", 1 }, { "name", "PPD1" } });
    std::chrono::milliseconds took {};
    const auto duplex = Timed(page, kBinary, PrintJobFrame(body, "duplex01"), "duplex01", took);
    ASSERT_GE(duplex.size(), 3u);
    EXPECT_TRUE(IsData(duplex[duplex.size() - 2], kDone)) << Json(duplex);
    std::set<int> jobs;
    for (const Json& reply : duplex)
        if (IsStatus(reply) && reply["data"]["state"] == 4224)
            jobs.insert(reply["data"]["id"].get<int>());
    ASSERT_EQ(jobs.size(), 2u) << Json(duplex);
    const auto spooledText = [&](int job) {
        const std::string path = folder / ("job" + std::to_string(job) + ".pdf");
        WriteText(path, cups.SpooledDocument(job));
        return PdfPageText(path, 1);
    };
    EXPECT_THAT(spooledText(*jobs.begin()), HasSubstr("Sample page 2"));
    EXPECT_THAT(spooledText(*jobs.rbegin()), HasSubstr("Sample page 1"));

    // One record per question: the three error boxes, the two site questions, the duplex prompt.
    const std::vector<std::string> records = Unanswered();
    ASSERT_EQ(records.size(), 6u) << ::testing::PrintToString(records);
    const auto count = [&records](const std::string& part) {
        return std::count_if(records.begin(), records.end(),
            [&part](const std::string& r) { return r.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("error box not shown, answered OK"), 3);
    EXPECT_EQ(count("site question not shown, answered Block without remembering it. Site: unknown.example"), 2);
    EXPECT_EQ(count("manual-duplex prompt not shown; nobody could turn the paper over"), 1);

    pinger.Stop();
    EXPECT_GT(pinger.Answered(), 0);
    EXPECT_LT(pinger.Longest(), 1s);
}

TEST_F(NobodyAnswersTest, WithoutAnAnsweringDisplayTheProgramServesAndAQuietSecondInstanceEndsWith200)
{
    // A display number nobody serves: no X socket of that number.
    int unused = 90;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    for (const std::string& display : { std::string(), ":" + std::to_string(unused) }) {
        SCOPED_TRACE("DISPLAY=" + display);
        sandbox.SetNobodyAnswers(display);
        sandbox.Start();
        ASSERT_TRUE(sandbox.WaitUntilServing());
        const auto second = sandbox.Run({ "-q" }, 20s);
        EXPECT_EQ(second.exitStatus, 200) << second.output;
        EXPECT_THAT(second.output, HasSubstr(HeadlessPrompter::kNobodyCanAnswer));
        EXPECT_TRUE(Refused("https://unknown.example"));
        sandbox.Signal(SIGKILL);
        sandbox.WaitForExit();
    }
}

TEST_F(NobodyAnswersTest, ElevatedCopyWithAMissingVaultEndsWithAnErrorAndLogsIt)
{
    // As the user's program starts it: "-c" and the user's data folder, with no display.
    const std::string missing = sandbox.Root() + "/unmounted/vault.pfx";
    TConfigManager::InitAt(sandbox.DataFolder());
    TConfigManager::SetString("VaultFilePath", missing);
    sandbox.SetNobodyAnswers();
    const auto started = Clock::now();
    const auto result = sandbox.Run({ "-c", "--data-home=" + sandbox.Home() + "/.local/share" }, 30s);
    EXPECT_NE(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.exitStatus, -1) << "ended by itself, not killed at the time-out";
    EXPECT_LT(Clock::now() - started, 10s);
    const std::string failure = FormatText(kVaultMissingFormat, missing);
    EXPECT_EQ(CountLogged("error",
                  HeadlessPrompter::kNobodyCanAnswer + std::string("error box not shown, answered OK. ")
                      + Branding().productName + ": " + failure),
        1u);
}

// Each scripted box stays open for 300 ms while the program goes on; 300 jobs fail meanwhile.
TEST_F(NobodyAnswersTest, BurstOfFailingJobsShowsOneErrorBoxAtATimeAndEveryPageGetsItsReplies)
{
    TPrivateCups cups;
    sandbox.SetScript({ { "box_ms", 300 } });
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    constexpr int kPages = 3, kJobsPerPage = 100;
    std::vector<std::unique_ptr<TestWsClient>> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.push_back(std::make_unique<TestWsClient>(30s));
        ASSERT_NE(Open(*pages.back(), "https://page.example").find(" 101 "), std::string::npos);
        ASSERT_TRUE(pages.back()->ReadText().has_value());
    }
    const std::string body = PrintJobBody("raw", Json { { "type", 1 }, { "name", "MISSING" } });
    // Ids of 8 characters, as the trailer carries them.
    const auto idOf = [](int p, int j) { return "p" + std::to_string(p) + "job" + std::to_string(100 + j); };
    for (int j = 0; j < kJobsPerPage; ++j)
        for (int p = 0; p < kPages; ++p)
            ASSERT_TRUE(pages[p]->SendFrame(kBinary, PrintJobFrame(body, idOf(p, j))));

    // Every job of every page: its error reply, then its last reply.
    for (int p = 0; p < kPages; ++p) {
        std::map<std::string, std::vector<std::string>> byId;
        size_t lasts = 0;
        while (lasts < kJobsPerPage) {
            const auto text = pages[p]->ReadText();
            ASSERT_TRUE(text.has_value()) << "page " << p << " got " << lasts << " last replies";
            const Json reply = ParseJson(*text);
            byId[reply.value("id", "")].push_back(IsLast(reply) ? "last" : reply.value("type", ""));
            lasts += IsLast(reply) ? 1 : 0;
        }
        for (int j = 0; j < kJobsPerPage; ++j) {
            const std::vector<std::string>& kinds = byId[idOf(p, j)];
            ASSERT_GE(kinds.size(), 2u) << idOf(p, j);
            EXPECT_EQ(kinds[kinds.size() - 2], "error") << idOf(p, j);
            EXPECT_EQ(kinds.back(), "last") << idOf(p, j);
        }
    }

    // Every failure comes to a box (one of queued ones starts with their count), the last of
    // them once the ones before have closed; never two boxes are open at once.
    const auto inBoxes = [&] {
        int errors = 0;
        for (const Json& asked : sandbox.Asked()) {
            const std::string text = asked["text"];
            const size_t counted = text.find(" errors:");
            errors += counted != std::string::npos && counted < 4 ? std::stoi(text.substr(0, counted)) : 1;
        }
        return errors;
    };
    for (const auto until = Clock::now() + 20s; inBoxes() < kPages * kJobsPerPage && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inBoxes(), kPages * kJobsPerPage);
    const std::vector<Json> asked = sandbox.Asked();
    EXPECT_LT(asked.size(), kPages * kJobsPerPage / 4u) << "queued errors share boxes";
    for (const Json& box : asked) {
        EXPECT_EQ(box["what"], "message");
        EXPECT_EQ(box["open"], 1) << box["text"];
    }
}

} // namespace
