// What a page can make the built program hold is bounded: a message nested far too deep and a TCP
// session to a device that never reads each end with an error reply and the last reply, while the
// program's peak memory stays within 64 MiB of its idle figure.

#include "LoopbackSocket.h"
#include "ProcessMemory.h"
#include "ProgramFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/socket.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

constexpr uint64_t kPeakBound = 64u << 20;

std::string Envelope(const std::string& id, const std::string& type, const std::string& parameters)
{
    return DumpJson(Json { { "id", id }, { "type", type }, { "data", parameters } });
}

class BoundsProgramTest : public ProgramTest {
protected:
    // The peak from now on, starting at the program's present figure.
    uint64_t IdleFigure()
    {
        EXPECT_TRUE(ResetPeakMemory(sandbox.Pid()));
        return PeakMemoryOf(sandbox.Pid());
    }
    void ExpectPeakWithin(uint64_t idle)
    {
        const uint64_t peak = PeakMemoryOf(sandbox.Pid());
        EXPECT_LT(peak - idle, kPeakBound) << "idle " << (idle >> 20) << " MiB, peak " << (peak >> 20) << " MiB";
        RecordProperty("idle_MiB", std::to_string(idle >> 20));
        RecordProperty("peak_MiB", std::to_string(peak >> 20));
    }
};

TEST_F(BoundsProgramTest, MessagesNestedTooDeepAreRefusedWithinBoundedMemory)
{
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    const uint64_t idle = IdleFigure();
    const std::string refused = "Error: Malformed message. JSON nested deeper than 64 levels";
    const struct {
        const char* what;
        std::string id;
        std::string type;
        int arrays; // inside the parameters object
        bool refused;
    } cases[] = {
        { "64 levels", "deep64", "ping", 63, false },
        { "65 levels", "deep65", "ping", 64, true },
        { "10,000 levels (20 KB)", "deep10k", "printers_complete_list", 10000, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parameters = R"({"printer_name":)" + std::string(static_cast<size_t>(c.arrays), '[')
            + std::string(static_cast<size_t>(c.arrays), ']') + "}";
        ASSERT_TRUE(client.SendFrame(kText, Envelope(c.id, c.type, parameters)));
        const auto replies = ReadUntil(client, c.id, [](const Json& reply) { return reply.contains("last"); });
        ASSERT_EQ(replies.size(), 2u);
        if (c.refused) {
            EXPECT_EQ(replies[0], Json({ { "id", c.id }, { "type", "error" }, { "data", refused } }));
            EXPECT_EQ(CountLogged("error", "Job ID " + c.id + "\r\nAdditional info: " + refused), 1u);
        } else {
            EXPECT_EQ(replies[0]["data"], Json({ { "pong", nullptr } }));
        }
        EXPECT_TRUE(replies[1].contains("last"));
    }
    EXPECT_EQ(Ask(client, "after", "ping", Json::object()).size(), 2u) << "the connection goes on";
    ExpectPeakWithin(idle);
}

TEST_F(BoundsProgramTest, ATcpDeviceThatNeverReadsEndsItsSessionWithinBoundedMemory)
{
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n127.0.0.1:*\r\n");
    if (HasFatalFailure())
        return;
    int port = 0;
    const int listener = ListenOnLoopback(port, 1);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const uint64_t idle = IdleFigure();

    // The largest receive buffer a page can ask for: the session reads with 1 MiB at most.
    const Json request = { { "address", "127.0.0.1" }, { "port", port }, { "receive_buffer_size", INT_MAX } };
    ASSERT_TRUE(client.SendFrame(kText, Envelope("t", "tcp", DumpJson(request))));
    const auto connected = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(connected.size(), 1u);
    ASSERT_EQ(connected[0]["data"], Json({ { "result", "Connected" } }));
    const int device = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(device, 0);
    ASSERT_EQ(::send(device, "ready", 5, MSG_NOSIGNAL), 5);
    const auto ready = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["data"], Json({ { "data", "ready" } }));

    // The device reads nothing: the page writes 3 MiB at a time until the session refuses more.
    const std::string chunk(3 << 20, 'x');
    const std::string message = Envelope("t", "tcp", DumpJson(Json { { "data", chunk } }));
    const int sent = SendUntilAnswered(client, message, 40);
    ASSERT_GT(sent, 0);
    const size_t written = static_cast<size_t>(sent) * chunk.size();
    const auto replies = ReadUntil(client, "t", [](const Json& reply) { return reply.contains("last"); });
    ASSERT_EQ(replies.size(), 2u) << written << " bytes written";
    EXPECT_EQ(replies[0]["data"],
        "Could not send data to `127.0.0.1:" + std::to_string(port)
            + "`: more than 16 MiB would wait for the device to take it");
    EXPECT_TRUE(replies[1].contains("last"));
    EXPECT_GT(written, 16u << 20);
    EXPECT_LT(written, 40u << 20) << "the kernel holds a few MiB, the session at most 16";
    ExpectPeakWithin(idle);
    RecordProperty("written_MiB", std::to_string(written >> 20));
    ::close(device);
    ::close(listener);
}

} // namespace
