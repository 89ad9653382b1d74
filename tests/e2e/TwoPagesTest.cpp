// Two pages on the built program: while page A makes it wait on something slow outside (a
// download that trickles, a network printer that reads slowly, the printer lists of fifty queues,
// a TCP device that does not read), page B's pings are answered within 50 ms each, and A's request
// ends with the error that names what it waited for, within that wait's bound.
//
// Each case runs its own program and takes up to a minute (the network printer's 60 s floor), so
// that ctest runs them side by side.

#include "CaptureListener.h"
#include "LoopbackSocket.h"
#include "PingSampler.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "SlowPrinter.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPingInterval = 25ms;
constexpr double kPingBoundMs = 50;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

class TwoPagesTest : public ProgramTest {
protected:
    // Starts the program with page.example and the loopback address allowed, and opens pages A
    // and B up to their greetings.
    void StartPages()
    {
        StartAndGreet(pageA, "page.example\r\n127.0.0.1\r\n127.0.0.1:*\r\n");
        if (HasFatalFailure())
            return;
        ASSERT_NE(Open(pageB, "https://page.example").find(" 101 "), std::string::npos);
        ASSERT_TRUE(pageB.ReadText().has_value()); // the greeting
    }

    // Runs pageAWork while page B pings every 25 ms; every ping must be answered within 50 ms.
    // Reports B's p50 / p99 / max and how long A's work took.
    void ExpectPageBServedWhile(const std::function<void()>& pageAWork)
    {
        TPingSampler sampler(pageB, kPingInterval);
        const Clock::time_point start = Clock::now();
        pageAWork();
        pageATook = Clock::now() - start;
        const std::vector<double> samples = sampler.Stop();
        const TLatencyFigures figures = SummariseLatencies(samples);
        EXPECT_TRUE(sampler.AllAnswered());
        EXPECT_LT(figures.max, kPingBoundMs) << "p50 " << figures.p50 << " ms, p99 " << figures.p99 << " ms";
        // A sample about every 25 ms, some slower under load, none missing for long.
        EXPECT_GT(static_cast<double>(figures.count), Seconds(pageATook) * 1000 / kPingInterval.count() / 2);
        char text[200];
        std::snprintf(text, sizeof text,
            "page B's ping p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu pings); page A %.1f s", figures.p50, figures.p99,
            figures.max, figures.count, Seconds(pageATook));
        std::printf("%s\n", text);
        RecordProperty("page_b_ping", text);
    }

    // Sends a print job on page A while page B pings; the job must end with the error reply error
    // and the last reply.
    void ExpectJobFailsWhilePageBIsServed(const std::string& frame, const std::string& id, const std::string& error)
    {
        std::vector<Json> replies;
        ExpectPageBServedWhile([&] {
            if (pageA.SendFrame(kBinary, frame))
                replies = ReadUntil(pageA, id, IsLast);
        });
        ASSERT_GE(replies.size(), 2u);
        EXPECT_EQ(replies[replies.size() - 2], Json({ { "id", id }, { "type", "error" }, { "data", error } }));
        EXPECT_TRUE(IsLast(replies.back()));
    }

    // A's reads wait as long as its slowest wait may take.
    TestWsClient pageA { 150s };
    TestWsClient pageB { 5s };
    Clock::duration pageATook {};
};

// One byte every 0.5 s is far under the download's minimum rate (1 KiB a second over 20 s): each
// of its two attempts ends after 20 s, well within the 120 s of the whole download.
TEST_F(TwoPagesTest, PageBIsServedWhilePageADownloadsFromAServerThatTrickles)
{
    TTestHttpServer trickler([](const TTestHttpRequest&) {
        return TTestHttpReply { TTestHttpServer::Response(200, std::string(4096, 'x')), 0, 500 };
    });
    TCaptureListener printer;
    StartPages();
    if (HasFatalFailure())
        return;
    const Json files = Json::array(
        { { { "file_name", "slow.pdf" }, { "file_type", 5 }, { "file_content_type", 4 }, { "copies", 1 } } });
    const std::string stub
        = DumpJson(Json { { "url", "http://127.0.0.1:" + std::to_string(trickler.Port()) + "/slow.pdf" } });
    const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { "slow.pdf", stub } });
    const Json kind = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
    ExpectJobFailsWhilePageBIsServed(PrintJobFrame(PrintJobBody(zip, kind), "trickle1"), "trickle1",
        "Job cancelled: Could not download the file slow.pdf of the job: Timeout was reached");
    EXPECT_GE(pageATook, 19s);
    EXPECT_LT(pageATook, 120s);
    EXPECT_FALSE(printer.WaitForConnections(1, 100ms)) << "nothing reaches the printer";
}

// 3.75 MiB is the largest send whose deadline is the 60 s floor (one second per 64 KiB beyond it);
// a printer that takes 4 KiB a second has read about 240 KiB of it by then.
TEST_F(TwoPagesTest, PageBIsServedWhilePageAPrintsToANetworkPrinterThatReadsSlowly)
{
    TSlowPrinter printer(4096);
    StartPages();
    if (HasFatalFailure())
        return;
    const std::string data(3840u << 10, 'n');
    const Json kind = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
    ExpectJobFailsWhilePageBIsServed(PrintJobFrame(PrintJobBody(data, kind), "slowsend"), "slowsend",
        "Job cancelled: Connection error to printer\".\r\nDetails: the send of " + std::to_string(data.size())
            + " bytes to 127.0.0.1:" + std::to_string(printer.Port()) + " did not end within 60 s");
    EXPECT_GE(pageATook, 60s);
    EXPECT_LT(pageATook, 65s);
    EXPECT_LT(printer.Received(), data.size() / 2);
}

// The spooler's answers for fifty queues take 50 to 60 ms a list: they come on a worker, so
// another page's ping never waits for them.
TEST_F(TwoPagesTest, PageBIsServedWhilePageAListsFiftyQueues)
{
    std::vector<std::string> queues;
    for (int i = 1; i <= 50; ++i)
        queues.push_back("RAW" + std::to_string(i));
    TPrivateCups cups({ queues, {}, "RAW1" });
    StartPages();
    if (HasFatalFailure())
        return;
    std::vector<double> listMs;
    ExpectPageBServedWhile([&] {
        for (int i = 0; i < 20; ++i) {
            const int level = i % 2 == 0 ? 0 : 2;
            const auto start = Clock::now();
            const auto replies
                = Ask(pageA, "list" + std::to_string(i), "printers_complete_list", Json { { "detail_level", level } });
            listMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ASSERT_EQ(replies.size(), 2u) << "level " << level;
            ASSERT_EQ(replies[0]["data"]["result"].size(), 50u) << "level " << level;
            EXPECT_TRUE(IsLast(replies[1]));
        }
    });
    const TLatencyFigures lists = SummariseLatencies(listMs);
    std::printf("lists of 50 queues (levels 0 and 2): p50 %.1f ms, max %.1f ms\n", lists.p50, lists.max);
}

// The device takes nothing; page A writes 1 MiB at a time until the session refuses more (16 MiB
// waiting in the session, and what the kernel holds). Each message is parsed on the GUI thread
// (about 8 ms a MiB here), so larger ones would measure the parse rather than the device.
TEST_F(TwoPagesTest, PageBIsServedWhilePageAWritesToATcpDeviceThatDoesNotRead)
{
    int port = 0;
    const int listener = ListenOnLoopback(port, 1);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    StartPages();
    if (HasFatalFailure())
        return;
    const Json request = { { "address", "127.0.0.1" }, { "port", port } };
    ASSERT_TRUE(
        pageA.SendFrame(kText, DumpJson(Json { { "id", "t" }, { "type", "tcp" }, { "data", DumpJson(request) } })));
    const auto connected = ReadUntil(pageA, "t", [](const Json&) { return true; });
    ASSERT_EQ(connected.size(), 1u);
    ASSERT_EQ(connected[0]["data"], Json({ { "result", "Connected" } }));
    const int device = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(device, 0);

    const std::string chunk(1 << 20, 'x');
    const std::string message
        = DumpJson(Json { { "id", "t" }, { "type", "tcp" }, { "data", DumpJson(Json { { "data", chunk } }) } });
    int sent = 0;
    std::vector<Json> replies;
    ExpectPageBServedWhile([&] {
        sent = SendUntilAnswered(pageA, message, 60);
        replies = ReadUntil(pageA, "t", IsLast);
    });
    ASSERT_GT(sent, 0);
    const size_t written = static_cast<size_t>(sent) * chunk.size();
    ASSERT_EQ(replies.size(), 2u) << written << " bytes written";
    EXPECT_EQ(replies[0]["data"],
        "Could not send data to `127.0.0.1:" + std::to_string(port)
            + "`: more than 16 MiB would wait for the device to take it");
    EXPECT_TRUE(IsLast(replies[1]));
    EXPECT_GT(written, 16u << 20);
    EXPECT_LT(written, 40u << 20);
    ::close(device);
    ::close(listener);
}

} // namespace
