// The server's sockets: port fallback and instance registration, stalled peers, many connections.

#include "FileSizeLimit.h"
#include "LoopbackSocket.h"
#include "TempFolder.h"
#include "TestHandlers.h"
#include "TestServer.h"
#include "TestWsClient.h"
#include "server/WebSocketFrame.h"

#include "server/UploadFile.h"
#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

// A listening socket on a free port, holding it for the test.
class PortBlocker {
public:
    PortBlocker()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~PortBlocker() { ::close(m_fd); }
    int port = 0;

private:
    int m_fd = -1;
};

size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

TEST(ServerTransportTest, TakenPortFallsBackAndRegistersOnEveryPass)
{
    PortBlocker blocker;
    std::mutex lock;
    std::vector<std::string> urls;
    TestServer server;
    const int bound = server.Start(blocker.port, [&](THTTPSServerListeningThread& listener) {
        listener.SetUserName("alice");
        listener.SetRegistrationRequest([&](const std::string& url) {
            std::lock_guard guard(lock);
            urls.push_back(url);
            return 200;
        });
    });
    ASSERT_NE(bound, 0);
    EXPECT_NE(bound, blocker.port);
    EXPECT_FALSE(server.listener->IsMainInstance());
    EXPECT_EQ(server.Errors(),
        std::vector<std::string> { "Failed to bind socket to the default port. Try binding to another one." });
    ASSERT_TRUE(TestServer::WaitFor([&] {
        std::lock_guard guard(lock);
        return urls.size() >= 3;
    }));
    std::lock_guard guard(lock);
    for (const auto& url : urls)
        EXPECT_EQ(url,
            "https://localhost:" + std::to_string(blocker.port)
                + "/setPLRNInstance?user=alice&port=" + std::to_string(bound));
    EXPECT_EQ(DumpJson(server.listener->GetInstancesJSON()), R"({"instances":[]})");
}

TEST(ServerTransportTest, MainInstanceEntersRegistrationFromLoopback)
{
    TestServer main;
    const int mainPort = main.Start(0, [](THTTPSServerListeningThread& listener) { listener.SetUserName("owner"); });
    ASSERT_TRUE(main.listener->IsMainInstance());

    // The second instance registers through a real TLS request from loopback.
    std::atomic<int> requests { 0 };
    TestServer second;
    const int secondPort = second.Start(mainPort, [&](THTTPSServerListeningThread& listener) {
        listener.SetUserName("bob");
        listener.SetRegistrationRequest([&](const std::string& url) {
            const std::string prefix = "https://localhost:" + std::to_string(mainPort);
            EXPECT_EQ(url.rfind(prefix, 0), 0u);
            TestWsClient client(2s);
            if (!client.Connect(mainPort))
                throw std::runtime_error("no connection");
            client.SendRaw("GET " + url.substr(prefix.size()) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
            bool closed = false;
            EXPECT_EQ(client.ReadUntilClosed(closed), "") << "the main instance answers nothing";
            ++requests;
            return 0;
        });
    });
    const std::string expected = R"({"instances":[{"user":"owner","port":)" + std::to_string(mainPort)
        + R"(},{"user":"bob","port":)" + std::to_string(secondPort) + "}]}";
    EXPECT_TRUE(TestServer::WaitFor([&] { return requests >= 3; }));
    // Repeated registrations replace the entry; the own user stays first.
    EXPECT_EQ(DumpJson(main.listener->GetInstancesJSON()), expected);
    main.listener->AddInstance("bob", 51000);
    EXPECT_EQ(
        DumpJson(main.listener->GetInstancesJSON()).find(R"("user":"bob","port":51000)") != std::string::npos, true);
}

// Sends never wait for a peer that does not read: they go to the connection's queue, which closes
// the connection when it passes its bound.
TEST(ServerTransportTest, PeerThatNeverReadsIsClosedWhenItsQueueOverflows)
{
    TestServer server;
    std::chrono::milliseconds blocked { 0 };
    std::atomic<bool> ended { false };
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        connection.SetMessageEvents({}, {}, [&] { ended = true; });
        const std::string chunk(1 << 20, 'x');
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 256 && !ended; ++i)
            connection.SendBinary(chunk);
        blocked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return true;
    };
    const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        limits.queueLimit = 16ull << 20;
        listener.SetLimits(limits);
    });
    TestWsClient client;
    client.SetReceiveBuffer(4096);
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0), 0u);
    // The client reads nothing more.
    ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 5s));
    EXPECT_TRUE(ended);
    EXPECT_LT(blocked.count(), 1000) << "256 MiB of sends waited for the peer";
}

const std::string& LargeReply()
{
    static const std::string reply = [] {
        std::string bytes(100u << 20, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 65521) & 0xFF);
        return bytes;
    }();
    return reply;
}

/// "large": answers with LargeReply() as one binary message, then {"after":true}, and ends.
class LargeReplyHandler : public TSubscriber {
public:
    LargeReplyHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        SendBinary(LargeReply(), false);
        SendData(Json { { "after", true } }, true);
    }
};

// A reply larger than the outbound bound is encrypted as the queue drains: a page that reads gets
// it whole, and what is sent after it comes after it.
TEST(ServerTransportTest, ReplyLargerThanTheQueueBoundReachesAReadingPageWholeAndInOrder)
{
    TestServer server;
    server.registry.Register(8, "large", FactoryOf<LargeReplyHandler>());
    const int port = server.Start();
    TestWsClient client(60s);
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_TRUE(client.ReadText());
    ASSERT_TRUE(client.SendFrame(wsText, R"({"id":"r","type":"large"})"));
    const auto large = client.ReadFrame();
    ASSERT_TRUE(large);
    EXPECT_EQ(large->opcode, wsBinary);
    EXPECT_TRUE(large->payload == LargeReply() + "r") << "got " << large->payload.size() << " bytes";
    EXPECT_EQ(client.ReadText(), R"({"id":"r","type":"message","data":{"after":true}})");
    EXPECT_EQ(client.ReadText(), R"({"id":"r","type":"message","last":true})");
}

// A peer that reads nothing more while bytes wait is closed after the send time-out: a little
// queued, or one message larger than the queue's bound after the page read part of it, copied or
// handed over in parts.
TEST(ServerTransportTest, QueueWithoutProgressIsClosedAfterTheSendTimeout)
{
    struct Case {
        int messages;
        size_t size;
        size_t readFirst;
        bool parts;
    };
    for (const Case& c : { Case { 8, 1u << 20, 0, false }, Case { 1, 100u << 20, 1u << 20, false },
             Case { 1, 100u << 20, 1u << 20, true } }) {
        SCOPED_TRACE(testing::Message() << c.size << (c.parts ? " in parts" : ""));
        TestServer server;
        server.decide = [&](const std::string&, THTTPSServerThread& connection) {
            connection.SetMessageEvents([](const TParsedText&) {}, {}, {});
            for (int i = 0; i < c.messages; ++i) {
                if (c.parts)
                    connection.SendParts(true, std::string(c.size / 2, 'x'), { std::string(c.size / 2, 'y') });
                else
                    connection.SendBinary(std::string(c.size, 'x'));
            }
            return true;
        };
        const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
            auto limits = listener.Limits();
            limits.sendTimeout = 300ms;
            listener.SetLimits(limits);
        });
        TestWsClient client;
        client.SetReceiveBuffer(4096);
        ASSERT_TRUE(client.Connect(port));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0), 0u);
        ASSERT_EQ(client.ReadRaw(c.readFirst).size(), c.readFirst);
        ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 10s));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, 300ms);
        EXPECT_LT(elapsed, 5s);
    }
}

// One page that stopped reading does not hold up another page's replies (nor the GUI thread that
// sends them).
TEST(ServerTransportTest, PeerThatNeverReadsDoesNotDelayAnotherPagesPing)
{
    TestServer server;
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    THTTPSServerThread* stalled = nullptr;
    const auto decide = server.decide;
    server.decide = [&](const std::string& origin, THTTPSServerThread& connection) {
        if (connection.Path() == "/stalled")
            stalled = &connection;
        return decide(origin, connection);
    };
    const int port = server.Start();
    TestWsClient reader;
    TestWsClient sleeper;
    sleeper.SetReceiveBuffer(4096);
    for (auto* client : { &sleeper, &reader }) {
        ASSERT_TRUE(client->Connect(port));
        ASSERT_EQ(
            client->Upgrade(client == &sleeper ? "/stalled" : "/", TestWsClient::OriginLine(TestServer::kAllowedOrigin))
                .rfind("HTTP/1.1 101 ", 0),
            0u);
        ASSERT_TRUE(client->ReadText());
    }
    // The sleeper's queue fills from the GUI thread, as handler replies do, until its socket's
    // buffers are full and bytes wait.
    server.gui.Invoke([&] {
        for (int i = 0; i < 16; ++i)
            stalled->SendBinary(std::string(1 << 20, 'y'));
    });
    ASSERT_GT(stalled->QueuedBytes(), 0u);
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        server.gui.Invoke([&] { stalled->SendText(std::string(64 * 1024, 'z')); });
        ASSERT_TRUE(reader.SendFrame(wsText, R"({"id":"p","type":"ping"})"));
        ASSERT_TRUE(reader.ReadText());
        ASSERT_EQ(reader.ReadText(), R"({"id":"p","type":"message","last":true})");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    }
}

// A peer that goes silent, before its upgrade or after our close frame, does not keep its thread.
TEST(ServerTransportTest, SilentPeersAreClosedAfterTheLingerTime)
{
    TestServer server;
    const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        limits.handshakeTimeout = 400ms;
        limits.closeTimeout = 400ms;
        listener.SetLimits(limits);
    });
    TestWsClient quietBeforeTheHead;
    ASSERT_TRUE(quietBeforeTheHead.Connect(port));
    TestWsClient quietAfterTheRefusal;
    ASSERT_TRUE(quietAfterTheRefusal.Connect(port));
    ASSERT_EQ(quietAfterTheRefusal.Upgrade("/", TestWsClient::OriginLine("https://refused.example"))
                  .rfind("HTTP/1.1 101 ", 0),
        0u);
    const auto refusal = quietAfterTheRefusal.ReadFrame();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload, std::string("\x01\x93", 2));
    // Neither client sends anything more, and neither closes.
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 10s));
}

// Only a page with a dispatcher uploads: an informational connection's binary data is not stored.
TEST(ServerTransportTest, ConnectionsWithoutADispatcherStoreNothing)
{
    TestServer server;
    std::string uploadPath;
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        uploadPath = connection.UploadFilePath();
        connection.SendText("{}");
        return true; // accepted, but no dispatcher: like "getClientAppInfo"
    };
    const int port = server.Start();
    TestWsClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(
        client.Upgrade("/getClientAppInfo", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0),
        0u);
    ASSERT_EQ(client.ReadText(), "{}");
    // The start of a binary message that never ends: a first part and continuations.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(client.SendFrame(i == 0 ? 0x2 : 0x0, std::string(1 << 20, 'x'), false));
    ASSERT_TRUE(client.SendFrame(0x9, "still there"));
    const auto pong = client.ReadFrame(); // all frames before the ping have been taken
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    struct stat st { };
    ASSERT_EQ(::stat(uploadPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    for (const uint8_t status : server.Statuses())
        EXPECT_NE(status, ssReceiving);
}

// Payloads go by their message's opcode: a text message never lands in the upload file, also
// when only a binary entry is installed.
TEST(ServerTransportTest, TextNeverGoesIntoTheUploadFile)
{
    TestServer server;
    std::mutex lock;
    std::vector<std::string> binaries;
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        connection.SetMessageEvents({},
            [&](TStream& message) {
                std::lock_guard guard(lock);
                binaries.push_back(message.ReadString(message.Size()));
            },
            {});
        return true;
    };
    const int port = server.Start();
    TestWsClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_TRUE(client.SendFrame(wsText, "text"));
    ASSERT_TRUE(client.SendFrame(wsBinary, "binary"));
    ASSERT_TRUE(TestServer::WaitFor([&] {
        std::lock_guard guard(lock);
        return !binaries.empty();
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(binaries, std::vector<std::string> { "binary" });
}

// A message that cannot be stored (full disk, size limit) ends the connection with 1011 instead
// of leaving the frame stream out of step.
TEST(ServerTransportTest, UploadThatCannotBeWrittenClosesWithInternalError)
{
    TestServer server;
    const int port = server.Start();
    TestWsClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_TRUE(client.ReadText());
    std::optional<TestWsClient::Frame> close;
    {
        FileSizeLimit limit(8192);
        ASSERT_TRUE(client.SendFrame(0x2, std::string(65536, 'x'), true));
        close = client.ReadFrame();
    }
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 0x8);
    EXPECT_EQ(close->payload, std::string("\x03\xf3", 2));
}

// Raises the soft descriptor limit to wanted (at most the hard limit); true when at least needed
// descriptors are then allowed.
bool RaiseDescriptorLimit(rlim_t wanted, rlim_t needed)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur >= needed;
}

// Connects and upgrades client with the allowed origin (a page with a dispatcher); expects the
// greeting.
void ConnectPage(TestWsClient& client, int port, const std::string& path = "/")
{
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade(path, TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_TRUE(client.ReadText());
}

void ExpectPing(TestWsClient& client, const std::string& id = "p")
{
    ASSERT_TRUE(client.SendFrame(wsText, R"({"id":")" + id + R"(","type":"ping"})"));
    EXPECT_EQ(client.ReadText(), R"({"id":")" + id + R"(","type":"message","data":{"pong":null}})");
    EXPECT_EQ(client.ReadText(), R"({"id":")" + id + R"(","type":"message","last":true})");
}

void ExpectClose(TestWsClient& client, uint16_t code)
{
    const auto frame = client.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, wsClose);
    EXPECT_EQ(frame->payload, WebSocketClosePayload(code));
}

// Starts server with the ping handler (code 8) and the limits that change sets; the port.
int StartPinging(TestServer& server, const std::function<void(THTTPSServerListeningThread::TLimits&)>& change)
{
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    return server.Start(0, [&](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        change(limits);
        listener.SetLimits(limits);
    });
}

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Captures the upload file's path of the last page connection.
struct UploadPathTap {
    explicit UploadPathTap(TestServer& server)
    {
        const auto decide = server.decide;
        server.decide = [this, decide](const std::string& origin, THTTPSServerThread& connection) {
            std::lock_guard guard(lock);
            path = connection.UploadFilePath();
            return decide(origin, connection);
        };
    }
    std::string Path()
    {
        std::lock_guard guard(lock);
        return path;
    }
    std::mutex lock;
    std::string path;
};

// A binary message that never ends grows its file only until the temporary folder's reserve; then
// the server closes with 1009 and the file is gone.
TEST(ServerTransportTest, EndlessBinaryMessageStopsAtTheReserve)
{
    TestServer server;
    UploadPathTap upload(server);
    const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        // A file system of the test's own with room for about 8 MiB above the reserve, so that
        // other programs writing beside the test change nothing.
        constexpr uint64_t kReserve = 1ull << 30;
        limits.uploadReserve = kReserve;
        limits.uploadFreeSpace = [](int fd) {
            struct stat st { };
            ::fstat(fd, &st);
            return TFreeSpace { kReserve + (8ull << 20) - std::min<uint64_t>(st.st_size, 8ull << 20), 100ull << 30 };
        };
        listener.SetLimits(limits);
    });
    TestWsClient client;
    ConnectPage(client, port);
    const std::string chunk(1 << 20, 'b');
    bool sending = true;
    for (int i = 0; i < 32 && sending; ++i)
        sending = client.SendFrame(i == 0 ? wsBinary : wsContinuation, chunk, false);
    ExpectClose(client, wsCloseTooBig);
    EXPECT_NE(::access(upload.Path().c_str(), F_OK), 0) << "the partial upload is left behind";
}

// A text message over 4 MiB is refused with 1009 once the limit is passed, and what it made the
// server hold stays far below what it would cost parsed.
TEST(ServerTransportTest, FiveMebibyteTextGets1009AndMemoryStaysBounded)
{
    TestServer server;
    const int port = server.Start();
    TestWsClient client;
    ConnectPage(client, port);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = StatusKiB("VmRSS:");
    const std::string piece = "[" + std::string(64 * 1024 - 2, '1') + ",";
    bool sending = true;
    for (int i = 0; i < 80 && sending; ++i)
        sending = client.SendFrame(i == 0 ? wsText : wsContinuation, piece, i == 79);
    ExpectClose(client, wsCloseTooBig);
    const long peak = StatusKiB("VmHWM:");
    // The 4 MiB held at most, its buffers' slack, the TLS records; sanitizers add their shadow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr long kShadowFactor = 4;
#else
    constexpr long kShadowFactor = 1;
#endif
    EXPECT_LT(peak - before, kShadowFactor * 24 * 1024) << "KiB of peak growth";
}

// Unfinished connections from one address cannot shut out a page from another: those over the
// per-address bound are closed at once, the others when the handshake time-out passes.
TEST(ServerTransportTest, HalfOpenConnectionsFromOneAddressDoNotShutOutAPage)
{
    constexpr int kHalfOpen = 300;
    if (!RaiseDescriptorLimit(4 * kHalfOpen, 3 * kHalfOpen))
        GTEST_SKIP() << "the descriptor limit is too low for this test";
    TestServer server;
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    const auto handshakeTimeout = 2s;
    const int port = server.Start(0, [&](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        limits.handshakeTimeout = handshakeTimeout;
        listener.SetLimits(limits);
    });
    std::vector<int> sockets;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHalfOpen; ++i) {
        sockets.push_back(ConnectFrom("127.0.0.2", port));
        ASSERT_GE(sockets.back(), 0);
    }
    const auto closedCount = [&] { return ClosedCount(sockets); };
    const int overLimit = kHalfOpen - static_cast<int>(THTTPSServerListeningThread::kMaxHalfOpenPerAddress);
    EXPECT_TRUE(TestServer::WaitFor([&] { return closedCount() >= overLimit; }, 1s)) << closedCount();
    EXPECT_EQ(closedCount(), overLimit);

    const auto pageStart = std::chrono::steady_clock::now();
    TestWsClient page;
    ConnectPage(page, port);
    ExpectPing(page);
    EXPECT_LT(std::chrono::steady_clock::now() - pageStart, 1s);

    EXPECT_TRUE(TestServer::WaitFor([&] { return closedCount() == kHalfOpen; }, handshakeTimeout + 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, handshakeTimeout - 100ms);
    EXPECT_EQ(server.listener->HalfOpenCount(), 0u);
    ExpectPing(page, "q");
    for (const int fd : sockets)
        ::close(fd);
}

// Beside the bound per address, one bound for all unfinished connections. The connections have
// done their TLS handshake (they are not silent), so none of them gives its place to a new one.
TEST(ServerTransportTest, UnfinishedConnectionsAreBoundedInAll)
{
    TestServer server;
    const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        limits.maxHalfOpen = 8;
        limits.localReserve = 0;
        limits.maxHalfOpenPerAddress = 5;
        listener.SetLimits(limits);
    });
    std::vector<std::unique_ptr<TestWsClient>> kept;
    // One at a time, so that the server takes them in this order.
    const auto open = [&](const char* source) {
        auto client = std::make_unique<TestWsClient>(2s);
        client->SetSourceAddress(source);
        if (!client->Connect(port))
            return false;
        kept.push_back(std::move(client));
        return true;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(open("127.0.0.2"));
    EXPECT_FALSE(open("127.0.0.2")) << "over the bound of its address";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(open("127.0.0.3"));
    EXPECT_FALSE(open("127.0.0.4")) << "over the bound for all";
    EXPECT_EQ(server.listener->HalfOpenCount(), 8u);
    for (const auto& client : kept)
        EXPECT_FALSE(IsClosedByPeer(client->Socket()));
    kept.clear();
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->HalfOpenCount() == 0; }));
}

// Peers on the network (other loopback addresses stand in) fill only their share of the bound:
// the rest is kept for pages of this machine.
TEST(ServerTransportTest, RemotePeersLeaveTheLocalReserveToPages)
{
    TestServer server;
    const int port = StartPinging(server, [](auto& limits) {
        limits.maxHalfOpen = 8;
        limits.localReserve = 3;
    });
    std::vector<std::unique_ptr<TestWsClient>> remote;
    int refused = 0;
    for (const char* source : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" }) {
        for (int i = 0; i < 2; ++i) {
            auto client = std::make_unique<TestWsClient>(2s);
            client->SetSourceAddress(source);
            if (client->Connect(port))
                remote.push_back(std::move(client));
            else
                ++refused;
        }
    }
    EXPECT_EQ(remote.size(), 5u);
    EXPECT_EQ(refused, 3);
    for (int page = 0; page < 3; ++page) {
        TestWsClient client;
        ConnectPage(client, port);
        ExpectPing(client);
    }
    EXPECT_EQ(server.listener->HalfOpenCount(), 5u);
}

// At a bound, a connection that has sent nothing makes room for the new one: the oldest silent
// one is closed, those that spoke stay.
TEST(ServerTransportTest, SilentConnectionMakesRoomForAPageFromTheSameAddress)
{
    TestServer server;
    const int port = StartPinging(server, [](auto& limits) { limits.maxHalfOpenPerAddress = 4; });
    TestWsClient talking(2s);
    ASSERT_TRUE(talking.Connect(port));
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(ConnectFrom("127.0.0.1", port));
        ASSERT_GE(silent.back(), 0);
        ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->HalfOpenCount() == silent.size() + 1; }));
    }
    TestWsClient page;
    ConnectPage(page, port);
    ExpectPing(page);
    EXPECT_TRUE(TestServer::WaitFor([&] { return IsClosedByPeer(silent[0]); }, 1s));
    EXPECT_EQ(ClosedCount(silent), 1);
    EXPECT_FALSE(IsClosedByPeer(talking.Socket()));
    for (const int fd : silent)
        ::close(fd);
}

// A connection whose upgrade waits for an answer counts neither as unfinished nor against its
// address, and has no handshake time-out; the waiting ones have a bound of their own, and each
// gets its own answer.
TEST(ServerTransportTest, UpgradesWaitingForAnAnswerStandAsideUntilDecided)
{
    TestServer server;
    struct TWaiting {
        std::shared_ptr<TUpgradeWait> wait;
        std::weak_ptr<TConnection> connection;
    };
    std::vector<TWaiting> waiting;
    int refusedToWait = 0;
    const auto allowed = server.decide;
    server.decide = [&](const std::string& origin, THTTPSServerThread& connection) {
        if (origin != "https://asking.example")
            return allowed(origin, connection);
        if (auto wait = connection.DeferUpgrade())
            waiting.push_back({ std::move(wait), connection.weak_from_this() });
        else
            ++refusedToWait;
        return false;
    };
    const int port = StartPinging(server, [](auto& limits) {
        limits.maxHalfOpen = 2;
        limits.localReserve = 2;
        limits.maxHalfOpenPerAddress = 2;
        limits.handshakeTimeout = 300ms;
        limits.maxWaiting = 3;
    });
    std::vector<std::unique_ptr<TestWsClient>> asking;
    for (int i = 0; i < 4; ++i) {
        asking.push_back(std::make_unique<TestWsClient>(2s));
        ASSERT_TRUE(asking.back()->Connect(port));
        ASSERT_EQ(
            asking.back()->Upgrade("/", TestWsClient::OriginLine("https://asking.example")).rfind("HTTP/1.1 101 ", 0),
            0u);
    }
    ExpectClose(*asking[3], wsCloseForbidden); // no room to wait
    EXPECT_EQ(refusedToWait, 1);
    EXPECT_EQ(server.listener->HalfOpenCount(), 0u);
    std::this_thread::sleep_for(500ms); // past the handshake time-out
    EXPECT_EQ(server.listener->WaitingCount(), 3u);
    TestWsClient page;
    ConnectPage(page, port);
    ExpectPing(page);

    server.gui.Invoke([&] {
        const auto first = std::static_pointer_cast<THTTPSServerThread>(waiting[0].connection.lock());
        ASSERT_TRUE(first);
        EXPECT_TRUE(waiting[0].wait->Decide([&] { return allowed(TestServer::kAllowedOrigin, *first); }));
        EXPECT_TRUE(waiting[1].wait->Decide([] { return false; }));
    });
    ASSERT_TRUE(asking[0]->ReadText()); // the greeting
    ExpectPing(*asking[0]);
    ExpectClose(*asking[1], wsCloseForbidden);
    asking[2]->Close(); // its peer leaves: it waits no more
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->WaitingCount() == 0; }, 3s));
    server.gui.Invoke([&] { EXPECT_FALSE(waiting[2].wait->Decide([] { return true; })); });
}

// Empty fragments cost a frame head each, not a status or a file operation.
TEST(ServerTransportTest, HundredThousandEmptyFragmentsTakeUnderASecond)
{
    TestServer server;
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    const int port = server.Start();
    TestWsClient client(30s);
    ConnectPage(client, port);
    const std::array<uint8_t, 4> mask = { 1, 2, 3, 4 };
    std::string frames = EncodeWebSocketFrame(wsBinary, false, "x", &mask);
    const std::string empty = EncodeWebSocketFrame(wsContinuation, false, "", &mask);
    for (int i = 0; i < 100000; ++i)
        frames += empty;
    frames += EncodeWebSocketFrame(wsContinuation, true, "", &mask);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendRaw(frames));
    // The 1-byte message is answered with an error reply (too short), then the ping.
    const auto error = client.ReadText();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(R"("type":"error")"), std::string::npos);
    ExpectPing(client);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// After our close frame the server reads only to find the peer's close; a peer that keeps sending
// instead is dropped within the close time-out.
TEST(ServerTransportTest, PeerThatKeepsSendingAfterOurCloseIsGoneWithinFiveSeconds)
{
    TestServer server;
    const int port = server.Start();
    TestWsClient client(2s);
    ConnectPage(client, port);
    // An unmasked frame: a protocol error, answered with our close.
    ASSERT_TRUE(client.SendRaw(EncodeWebSocketFrame(wsBinary, true, "x")));
    ExpectClose(client, wsCloseProtocolError);
    const auto start = std::chrono::steady_clock::now();
    const std::array<uint8_t, 4> mask = { 9, 8, 7, 6 };
    const std::string junk = EncodeWebSocketFrame(wsBinary, false, std::string(1 << 20, 'j'), &mask);
    while (client.SendRaw(junk) && std::chrono::steady_clock::now() - start < 15s) { }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 5500ms);
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 2s));
}

// An informational connection (accepted without a dispatcher) is closed after its idle time.
TEST(ServerTransportTest, IdleInformationalConnectionIsClosed)
{
    TestServer server;
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        connection.SendText("{}");
        return true; // like "getClientAppInfo"
    };
    const int port = server.Start(0, [](THTTPSServerListeningThread& listener) {
        auto limits = listener.Limits();
        limits.idleTimeout = 300ms;
        listener.SetLimits(limits);
    });
    TestWsClient client;
    ASSERT_TRUE(client.Connect(port));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(
        client.Upgrade("/getClientAppInfo", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0),
        0u);
    ASSERT_EQ(client.ReadText(), "{}");
    ExpectClose(client, wsCloseNormal);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_TRUE(client.SendFrame(wsClose, WebSocketClosePayload(wsCloseNormal)));
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 2s));
}

// A main instance that answers slowly never delays the second instance's accepting.
TEST(ServerTransportTest, SlowRegistrationDoesNotDelayAccepting)
{
    PortBlocker blocker;
    std::atomic<int> started { 0 };
    std::atomic<bool> stop { false };
    TestServer server;
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    const int port = server.Start(blocker.port, [&](THTTPSServerListeningThread& listener) {
        listener.SetRegistrationRequest([&](const std::string&) {
            ++started;
            for (int i = 0; i < 300 && !stop; ++i)
                std::this_thread::sleep_for(10ms);
            return 200;
        });
    });
    ASSERT_TRUE(TestServer::WaitFor([&] { return started > 0; }));
    const auto start = std::chrono::steady_clock::now();
    TestWsClient page;
    ConnectPage(page, port);
    ExpectPing(page);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    stop = true;
}

// At start the upload files of dead processes go; a file that a live connection holds stays.
TEST(ServerTransportTest, StartRemovesStaleUploadFilesOnly)
{
    TempFolder folder;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", folder.Path().c_str(), 1);
    {
        TUploadFile held;
        const std::string stale = folder.Path() + "/tmp00000000000000000000000000000000";
        ::close(::open(stale.c_str(), O_CREAT | O_WRONLY, 0600));
        TestServer server;
        ASSERT_NE(server.Start(), 0);
        EXPECT_NE(::access(stale.c_str(), F_OK), 0);
        EXPECT_EQ(::access(held.Path().c_str(), F_OK), 0);
    }
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(ServerTransportTest, InstanceMapTakesOnlyPortsAndIsBounded)
{
    TestGuiExecutor gui;
    THTTPSServerListeningThread listener(0, gui);
    listener.AddInstance("bob", 0);
    listener.AddInstance("bob", 70000);
    listener.AddInstance("bob", 51000);
    listener.AddInstance("bob", 51001);
    for (size_t i = 0; i < THTTPSServerListeningThread::kMaxInstances + 10; ++i)
        listener.AddInstance("user" + std::to_string(i), 1000);
    const Json list = listener.GetInstancesJSON()["instances"];
    ASSERT_EQ(list.size(), THTTPSServerListeningThread::kMaxInstances);
    EXPECT_EQ(DumpJson(list[0]), R"({"user":"bob","port":51001})");
}

TEST(ServerTransportTest, FiveHundredConnectionsOfOneHundredPingsEach)
{
    constexpr int kConnections = 500;
    constexpr int kPings = 100;
    constexpr int kClientThreads = 10;
    // Each connection holds four descriptors here: the client's socket, and the server's socket,
    // wake-up eventfd and upload file.
    if (!RaiseDescriptorLimit(8 * kConnections, 4 * kConnections + 64))
        GTEST_SKIP() << "the descriptor limit is too low for this test";

    TestServer server;
    server.registry.Register(8, "ping", FactoryOf<PingHandler>());
    const int port = server.Start();
    const size_t threadsBefore = ThreadCount();
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::unique_ptr<TestWsClient>> clients(kConnections);
    std::atomic<int> failures { 0 };
    std::atomic<int> answered { 0 };
    std::atomic<int> connected { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) {
        threads.emplace_back([&, t] {
            const int first = t * kConnections / kClientThreads;
            const int last = (t + 1) * kConnections / kClientThreads;
            for (int i = first; i < last; ++i) {
                clients[i] = std::make_unique<TestWsClient>(20s);
                if (!clients[i]->Connect(port)
                    || clients[i]
                            ->Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin))
                            .rfind("HTTP/1.1 101 ", 0)
                        != 0
                    || !clients[i]->ReadText()) {
                    ++failures;
                    return;
                }
                ++connected;
            }
            // Every connection of this thread stays open until all are open.
            while (connected < kConnections && failures == 0)
                std::this_thread::sleep_for(1ms);
            for (int round = 0; round < kPings && failures == 0; ++round) {
                const std::string id = std::to_string(round);
                for (int i = first; i < last; ++i)
                    if (!clients[i]->SendFrame(wsText, R"({"id":")" + id + R"(","type":"ping"})"))
                        ++failures;
                for (int i = first; i < last; ++i) {
                    const auto reply = clients[i]->ReadText();
                    const auto lastReply = clients[i]->ReadText();
                    if (reply != R"({"id":")" + id + R"(","type":"message","data":{"pong":null}})"
                        || lastReply != R"({"id":")" + id + R"(","type":"message","last":true})")
                        ++failures;
                    else
                        ++answered;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(answered, kConnections * kPings);
    EXPECT_EQ(server.listener->ConnectionCount(), static_cast<size_t>(kConnections));
    EXPECT_LT(elapsed, 120s);
    std::printf("%d connections x %d pings: %lld ms\n", kConnections, kPings,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    clients.clear();
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 30s));
    EXPECT_TRUE(TestServer::WaitFor([&] { return ThreadCount() <= threadsBefore; }, 10s))
        << ThreadCount() << " threads";
}

} // namespace
