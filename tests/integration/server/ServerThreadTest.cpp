// The server over real TLS on loopback, with real dispatchers behind it.

#include "TestHandlers.h"
#include "TestServer.h"
#include "TestWsClient.h"
#include "server/WebSocketFrame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pb;
using namespace pb::test;

namespace {

const std::string kGreeting = R"({"version":"1.0.0.0","connection":"CONNECTED"})";
const std::string kPingReply = R"({"id":"p1","type":"message","data":{"pong":null}})";
const std::string kPingLast = R"({"id":"p1","type":"message","last":true})";
const std::string kPing = R"({"id":"p1","type":"ping"})";

class ServerThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.registry.Register(8, "ping", FactoryOf<PingHandler>());
        server.registry.RegisterBinary(0, std::string("cpj\x02", 4), FactoryOf<BodyHandler>());
        const auto decide = server.decide;
        server.decide = [this, decide](const std::string& origin, THTTPSServerThread& connection) {
            uploadPath = connection.UploadFilePath();
            return decide(origin, connection);
        };
        port = server.Start();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        client.Close();
        server.Stop();
    }

    // Connects and upgrades with an allowed origin; expects the greeting.
    void ConnectAllowed(const std::string& path = "/")
    {
        ASSERT_TRUE(client.Connect(port));
        ASSERT_EQ(
            client.Upgrade(path, TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
        ASSERT_EQ(client.ReadText(), kGreeting);
        // What the decision stored on the GUI thread is seen here after the queue has run.
        server.gui.Drain();
    }
    void ExpectPingAnswered()
    {
        ASSERT_TRUE(client.SendFrame(wsText, kPing));
        EXPECT_EQ(client.ReadText(), kPingReply);
        EXPECT_EQ(client.ReadText(), kPingLast);
    }

    TestServer server;
    TestWsClient client;
    int port = 0;
    std::string uploadPath;
};

TEST_F(ServerThreadTest, GreetsAllowedOriginAndAnswersPing)
{
    ASSERT_TRUE(client.Connect(port));
    const std::string head = client.Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin));
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: "), std::string::npos);
    EXPECT_EQ(client.ReadText(), kGreeting);
    ExpectPingAnswered();
    // A WebSocket ping is answered with a pong carrying the same payload.
    ASSERT_TRUE(client.SendFrame(wsPing, "abc"));
    const auto pong = client.ReadFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, wsPong);
    EXPECT_EQ(pong->payload, "abc");
}

TEST_F(ServerThreadTest, BackToBackRepliesAreNotHeldBack)
{
    // Each ping is answered by two small frames in a row. Held back by small-write coalescing,
    // the second waits for the client's delayed ACK (about 40 ms), 0.8 s for 20 pings or more.
    ConnectAllowed();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        ExpectPingAnswered();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(ServerThreadTest, RefusedOriginGetsOnlyTheCloseFrame403)
{
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine("https://blocked.example")).rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(client.ReadRaw(4), std::string("\x88\x02\x01\x93", 4));
    // The close completes normally: the client answers, the server then ends the session.
    ASSERT_TRUE(client.SendFrame(wsClose, WebSocketClosePayload(wsCloseForbidden)));
    bool closed = false;
    EXPECT_EQ(client.ReadUntilClosed(closed), "");
    EXPECT_TRUE(closed);
    // The server waits for the peer to close the TCP connection, then the connection ends.
    client.Close();
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }));
}

class MissingOriginTest : public ServerThreadTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(MissingOriginTest, ClosesWithoutAnyHttpBytes)
{
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(client.Upgrade("/", GetParam()), "");
    bool closed = false;
    EXPECT_EQ(client.ReadUntilClosed(closed), "");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.SeenConnections().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingOriginTest,
    ::testing::Values(
        "", "origin: https://allowed.example\r\n", "ORIGIN: https://allowed.example\r\n", "Origin:    \r\n"));

TEST_F(ServerThreadTest, TrimsOriginAndKeepsPath)
{
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/ws?a=1", "Origin:    https://allowed.example   \r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(client.ReadText(), kGreeting);
    client.Close();
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(
        client.Upgrade("https://localhost:1/abs/getInstances?x", TestWsClient::OriginLine("https://other.example:8443"))
            .rfind("HTTP/1.1 101 ", 0),
        0u);
    // The refusal is sent once the decision has returned, so the decision has been recorded.
    const auto refusal = client.ReadFrame();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->opcode, wsClose);
    const auto seen = server.SeenConnections();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].origin, TestServer::kAllowedOrigin);
    EXPECT_EQ(seen[0].path, "/ws?a=1");
    EXPECT_EQ(seen[1].origin, "https://other.example:8443");
    EXPECT_EQ(seen[1].path, "/abs/getInstances");
}

struct PartsCase {
    const char* name;
    std::vector<std::string> parts;
    bool delivered;
};

void PrintTo(const PartsCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kJobBody = "hello world";
const std::string kJob = std::string("cpj\x02", 4) + kJobBody + "\xEE\xEE" + "ABCDEFGH";

class BinaryPartsTest : public ServerThreadTest, public ::testing::WithParamInterface<PartsCase> { };

TEST_P(BinaryPartsTest, DeliversOnceWhenComplete)
{
    ConnectAllowed();
    const auto& parts = GetParam().parts;
    const size_t statusesBefore = server.Statuses().size();
    for (size_t i = 0; i < parts.size(); ++i)
        ASSERT_TRUE(client.SendFrame(i == 0 ? wsBinary : wsContinuation, parts[i], i + 1 == parts.size()));
    if (GetParam().delivered) {
        EXPECT_EQ(client.ReadText(), R"({"id":"ABCDEFGH","type":"message","data":{"code":0,"body":"hello world"}})");
        EXPECT_EQ(client.ReadText(), R"({"id":"ABCDEFGH","type":"message","last":true})");
    }
    // Nothing else came before the answer to the next message.
    ExpectPingAnswered();
    // "Receiving" for every part with data, "running" after a message that had some; empty parts
    // report nothing, so that they cost next to nothing.
    std::vector<uint8_t> expected;
    for (const auto& part : parts)
        if (!part.empty())
            expected.push_back(ssReceiving);
    if (!expected.empty())
        expected.push_back(ssRunning);
    const auto statuses = server.Statuses();
    EXPECT_EQ(std::vector<uint8_t>(statuses.begin() + static_cast<long>(statusesBefore), statuses.end()), expected);
    struct stat st { };
    ASSERT_EQ(::stat(uploadPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the upload file is emptied after each message";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryPartsTest,
    ::testing::Values(PartsCase { "three parts", { kJob.substr(0, 3), kJob.substr(3, 9), kJob.substr(12) }, true },
        PartsCase { "final empty part", { kJob.substr(0, 10), kJob.substr(10), "" }, true },
        PartsCase { "one part", { kJob }, true }, PartsCase { "zero bytes", { "" }, false },
        PartsCase { "zero bytes in two parts", { "", "" }, false }));

TEST_F(ServerThreadTest, MalformedTextLeavesConnectionOpen)
{
    ConnectAllowed();
    ASSERT_TRUE(client.SendFrame(wsText, "{not json"));
    ASSERT_TRUE(client.SendFrame(wsText, R"({"id":null,"type":"ping"})"));
    ExpectPingAnswered();
}

TEST_F(ServerThreadTest, PeerLeavingInsideBinaryMessageEndsConnection)
{
    std::weak_ptr<TSubscriberManager> dispatcher;
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        uploadPath = connection.UploadFilePath();
        connection.SendText(kGreeting);
        dispatcher = TSubscriberManager::Create(
            TDispatcherContext { server.log, server.gui, server.prompter, server.registry, nullptr }, connection);
        return true;
    };
    ConnectAllowed();
    ASSERT_TRUE(client.SendFrame(wsBinary, std::string(5000, 'x'), false));
    ASSERT_TRUE(TestServer::WaitFor([&] {
        struct stat st { };
        return ::stat(uploadPath.c_str(), &st) == 0 && st.st_size == 5000;
    }));
    const auto alive = [&] {
        bool result = false;
        server.gui.Invoke([&] { result = !dispatcher.expired(); });
        return result;
    };
    EXPECT_TRUE(alive());
    client.Close();
    ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }));
    server.gui.Drain();
    EXPECT_FALSE(alive()) << "the closing step did not run";
    EXPECT_NE(::access(uploadPath.c_str(), F_OK), 0) << "the upload file is left behind";
}

TEST_F(ServerThreadTest, ConcurrentRepliesFromAnotherThreadStayWhole)
{
    // Replies sent from another thread while the connection thread dispatches: frames never mix.
    THTTPSServerThread* connectionPtr = nullptr;
    const auto decide = server.decide;
    server.decide = [&, decide](const std::string& origin, THTTPSServerThread& connection) {
        connectionPtr = &connection;
        return decide(origin, connection);
    };
    ConnectAllowed();
    constexpr int kSends = 200;
    std::thread sender([&] {
        for (int i = 0; i < kSends; ++i)
            connectionPtr->SendText(std::string(3000, 'z'));
    });
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(client.SendFrame(wsText, kPing));
    int pings = 0;
    int others = 0;
    while (pings < 40 || others < kSends) {
        const auto text = client.ReadText();
        ASSERT_TRUE(text);
        if (*text == std::string(3000, 'z'))
            ++others;
        else if (*text == kPingReply || *text == kPingLast)
            ++pings;
        else
            FAIL() << *text;
    }
    sender.join();
}

// Answers the length of its parameters' "text" and ends; copies nothing of them.
class TextLengthHandler : public TSubscriber {
public:
    TextLengthHandler(SubscriberManager& d, int, const std::string& id, HandlerData data)
        : TSubscriber(d, id)
    {
        SendData(Json { { "length", data.params->at("text").get_ref<const std::string&>().size() } }, true);
    }
};

// The third longest of the times, so that one or two delays of a busy machine's scheduler do not
// count.
std::chrono::microseconds ThirdLongest(std::vector<std::chrono::microseconds> times)
{
    std::sort(times.begin(), times.end(), std::greater<>());
    return times.size() < 3 ? std::chrono::microseconds::max() : times[2];
}

TEST_F(ServerThreadTest, LargeTextMessagesHoldNeitherTheGuiThreadNorAnotherPage)
{
    // One page sends text messages of 4 MiB back to back, each a request whose parameters carry
    // a text of nearly that size. Their envelopes and parameters are parsed on that page's
    // connection thread: the GUI thread stays free for tasks queued meanwhile and for another
    // page's ping. Parsed on the GUI thread, each message held it for tens of milliseconds.
    using namespace std::chrono;
    constexpr int kMessages = 8;
    const std::string padding(4 * 1024 * 1024 - 64, 't');
    server.registry.Register(9, "text_length", FactoryOf<TextLengthHandler>());
    ConnectAllowed();
    TestWsClient other;
    ASSERT_TRUE(other.Connect(port));
    ASSERT_EQ(other.Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_EQ(other.ReadText(), kGreeting);

    std::atomic<bool> sent = false;
    std::vector<std::string> replies;
    std::thread page([&] {
        for (int i = 0; i < kMessages; ++i) {
            const std::string message = R"({"id":"big)" + std::to_string(i)
                + R"(","type":"text_length","data":"{\"text\":\")" + padding + R"(\"}"})";
            if (!client.SendFrame(wsText, message))
                break;
        }
        for (int i = 0; i < 2 * kMessages; ++i) {
            const auto text = client.ReadText();
            if (!text)
                break;
            replies.push_back(*text);
        }
        sent = true;
    });
    std::vector<microseconds> queued;
    std::vector<microseconds> pings;
    while (!sent) {
        std::atomic<bool> ran = false;
        auto start = steady_clock::now();
        server.gui.Post([&] { ran = true; });
        while (!ran)
            std::this_thread::sleep_for(microseconds(100));
        queued.push_back(duration_cast<microseconds>(steady_clock::now() - start));
        start = steady_clock::now();
        ASSERT_TRUE(other.SendFrame(wsText, kPing));
        ASSERT_EQ(other.ReadText(), kPingReply);
        ASSERT_EQ(other.ReadText(), kPingLast);
        pings.push_back(duration_cast<microseconds>(steady_clock::now() - start));
        std::this_thread::sleep_for(milliseconds(1));
    }
    page.join();

    // Every message was served, in the order sent.
    ASSERT_EQ(replies.size(), 2u * kMessages);
    for (int i = 0; i < kMessages; ++i) {
        const std::string id = "big" + std::to_string(i);
        EXPECT_EQ(replies[2 * i],
            R"({"id":")" + id + R"(","type":"message","data":{"length":)" + std::to_string(padding.size()) + "}}");
        EXPECT_EQ(replies[2 * i + 1], R"({"id":")" + id + R"(","type":"message","last":true})");
    }
    std::printf("GUI thread: %zu tasks queued, the third longest waited %lld us; another page: %zu pings, the third "
                "longest took %lld us\n",
        queued.size(), static_cast<long long>(ThirdLongest(queued).count()), pings.size(),
        static_cast<long long>(ThirdLongest(pings).count()));
    EXPECT_LT(ThirdLongest(queued), milliseconds(15));
    EXPECT_LT(ThirdLongest(pings), milliseconds(50));
}

} // namespace
