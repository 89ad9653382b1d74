// The server's sockets: port fallback and instance registration, stalled peers, many connections.

#include "../unit/server/TestHandlers.h"
#include "FileSizeLimit.h"
#include "TestServer.h"
#include "TestWsClient.h"
#include "server/WebSocketFrame.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

// A listening socket on a free port, holding it for the test.
class PortBlocker {
public:
    // Port 0 lets the kernel pick a free port, and getsockname reads back which one. Binding to
    // all interfaces and listening makes a later bind to the same port fail, whether it asks for
    // loopback or for all addresses.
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
    // One entry per thread of this process, less the "." and ".." entries; 0 if the directory
    // cannot be opened.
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
    // Guards urls, which the registration callback fills while the test reads it. Both are
    // declared before server so that they outlive it and the callback.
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
    EXPECT_EQ(server.Errors(), std::vector<std::string> {"Failed to bind socket to the default port. Try binding to another one."});
    ASSERT_TRUE(TestServer::WaitFor([&] {
        std::lock_guard guard(lock);
        return urls.size() >= 3;
    }));
    // Held to the end of the test, but released before server is destroyed, so a callback waiting
    // for the lock can finish.
    std::lock_guard guard(lock);
    for (const auto& url : urls)
        EXPECT_EQ(url, "https://localhost:" + std::to_string(blocker.port) + "/setPLRNInstance?user=alice&port=" + std::to_string(bound));
    EXPECT_EQ(DumpJson(server.listener->GetInstancesJSON()), R"({"instances":[]})");
}

TEST(ServerTransportTest, MainInstanceEntersRegistrationFromLoopback)
{
    TestServer main;
    // Asking for port 0 takes a free one and still counts as getting the default port, so this
    // server is the main instance.
    const int mainPort = main.Start(0, [](THTTPSServerListeningThread& listener) { listener.SetUserName("owner"); });
    ASSERT_TRUE(main.listener->IsMainInstance());

    // The second instance registers through a real TLS request from loopback.
    std::atomic<int> requests {0};
    TestServer second;
    const int secondPort = second.Start(mainPort, [&](THTTPSServerListeningThread& listener) {
        listener.SetUserName("bob");
        // Plays the real request: the URL minus its scheme, host and port goes out as a GET over a
        // client connection, for example /setPLRNInstance?user=bob&port=N. The count rises after
        // ReadUntilClosed returns, so a counted request has run its course.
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
    const std::string expected = R"({"instances":[{"user":"owner","port":)" + std::to_string(mainPort) +
                                 R"(},{"user":"bob","port":)" + std::to_string(secondPort) + "}]}";
    EXPECT_TRUE(TestServer::WaitFor([&] { return requests >= 3; }));
    // Repeated registrations replace the entry; the own user stays first.
    EXPECT_EQ(DumpJson(main.listener->GetInstancesJSON()), expected);
    main.listener->AddInstance("bob", 51000);
    EXPECT_EQ(DumpJson(main.listener->GetInstancesJSON()).find(R"("user":"bob","port":51000)") != std::string::npos, true);
}

// Sends never wait for a peer that does not read: they go to the connection's queue, which closes
// the connection when it passes its bound.
TEST(ServerTransportTest, PeerThatNeverReadsIsClosedWhenItsQueueOverflows)
{
    TestServer server;
    std::chrono::milliseconds blocked {0};
    std::atomic<bool> ended {false};
    // Runs on the server's side during the upgrade, so the time measured is what a sender would
    // lose. Up to 256 chunks of 1 MiB go against a queue limit of 16 MiB; the loop stops early
    // once the end callback has set ended.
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
    // Set before connecting, so that the small buffer already limits the window TCP offers and
    // little data vanishes into the kernel.
    client.SetReceiveBuffer(4096);
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0), 0u);
    // The client reads nothing more.
    ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 5s));
    EXPECT_TRUE(ended);
    EXPECT_LT(blocked.count(), 1000) << "256 MiB of sends waited for the peer";
}

// A peer that reads nothing while a little stays queued is closed after the send time-out.
TEST(ServerTransportTest, QueueWithoutProgressIsClosedAfterTheSendTimeout)
{
    TestServer server;
    server.decide = [&](const std::string&, THTTPSServerThread& connection) {
        connection.SetMessageEvents([](const std::string&) {}, {}, {});
        // 8 MiB in total: more than the sockets take for a client that does not read, so bytes
        // stay queued and stop moving.
        for (int i = 0; i < 8; ++i)
            connection.SendBinary(std::string(1 << 20, 'x'));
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
    ASSERT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 10s));
    // The start was taken before the upgrade, so this covers the queueing too. The lower bound
    // shows that the connection was not closed by an earlier error or a full queue, the upper one
    // that no much longer limit applied.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
}

// One page that stopped reading does not hold up another page's replies (nor the GUI thread that
// sends them).
TEST(ServerTransportTest, PeerThatNeverReadsDoesNotDelayAnotherPagesPing)
{
    TestServer server;
    server.registry.Register(8, FactoryOf<PingHandler>());
    // A bare pointer to the server's connection, usable while sleeper's connection lives. The
    // first ReadText on that client returns after decide ran, so the pointer is set before its
    // use.
    THTTPSServerThread* stalled = nullptr;
    // Copied first, since the wrapper replaces server.decide and still needs the old decision.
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
    for (auto* client : {&sleeper, &reader}) {
        ASSERT_TRUE(client->Connect(port));
        ASSERT_EQ(client->Upgrade(client == &sleeper ? "/stalled" : "/", TestWsClient::OriginLine(TestServer::kAllowedOrigin))
                      .rfind("HTTP/1.1 101 ", 0),
                  0u);
        // Takes the message the server sends on acceptance; left unread, it would shift the ping
        // replies below by one.
        ASSERT_TRUE(client->ReadText());
    }
    // The sleeper's queue fills from the GUI thread, as handler replies do, until its socket's
    // buffers are full and bytes wait.
    server.gui.Invoke([&] {
        for (int i = 0; i < 16; ++i)
            stalled->SendBinary(std::string(1 << 20, 'y'));
    });
    // Proves that the peer really is stalled; with an empty queue the timings below would show
    // nothing.
    ASSERT_GT(stalled->QueuedBytes(), 0u);
    // A round adds 64 KiB to the stalled queue on the GUI thread and then times a ping on the
    // other connection, so a send that waited would push the round past 50 ms.
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        server.gui.Invoke([&] { stalled->SendText(std::string(64 * 1024, 'z')); });
        ASSERT_TRUE(reader.SendFrame(wsText, R"({"id":"p","type":"ping"})"));
        // A ping gives two messages, the pong and then the closing marker; both are read so that
        // the next round starts with its own reply.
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
        // The two limits cover different silences: handshakeTimeout the client that sends no
        // request, closeTimeout the one that got a close frame and does not answer it.
        limits.handshakeTimeout = 400ms;
        limits.closeTimeout = 400ms;
        listener.SetLimits(limits);
    });
    TestWsClient quietBeforeTheHead;
    ASSERT_TRUE(quietBeforeTheHead.Connect(port));
    TestWsClient quietAfterTheRefusal;
    ASSERT_TRUE(quietAfterTheRefusal.Connect(port));
    // A refused origin still gets 101, because the refusal itself travels as a WebSocket close
    // frame.
    ASSERT_EQ(quietAfterTheRefusal.Upgrade("/", TestWsClient::OriginLine("https://refused.example")).rfind("HTTP/1.1 101 ", 0),
              0u);
    const auto refusal = quietAfterTheRefusal.ReadFrame();
    ASSERT_TRUE(refusal);
    // The payload is the close code in network order: 0x01 0x93 is 1 * 256 + 147 = 403.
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
        // Written before the "{}" goes out, so once the client has read that text the test can use
        // the path.
        uploadPath = connection.UploadFilePath();
        connection.SendText("{}");
        return true;  // accepted, but no dispatcher: like "getClientAppInfo"
    };
    const int port = server.Start();
    TestWsClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_EQ(client.Upgrade("/getClientAppInfo", TestWsClient::OriginLine("https://any.example")).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_EQ(client.ReadText(), "{}");
    // The start of a binary message that never ends: a first part and continuations.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(client.SendFrame(i == 0 ? 0x2 : 0x0, std::string(1 << 20, 'x'), false));
    // A control frame may come between the parts of an unfinished message, so the ping is legal
    // here although the last part had fin false.
    ASSERT_TRUE(client.SendFrame(0x9, "still there"));
    const auto pong = client.ReadFrame();  // all frames before the ping have been taken
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    struct stat st {};
    // The file has to exist and be empty: a failed stat is an error here, not proof that nothing
    // was stored.
    ASSERT_EQ(::stat(uploadPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    for (const uint8_t status : server.Statuses())
        EXPECT_NE(status, ssReceiving);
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
        // The limit of 8192 bytes stops the 65536-byte message partway. It lives just for this
        // block, so it is gone before the checks run; close is declared outside to carry the frame
        // out.
        FileSizeLimit limit(8192);
        ASSERT_TRUE(client.SendFrame(0x2, std::string(65536, 'x'), true));
        close = client.ReadFrame();
    }
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 0x8);
    // 0x03 0xf3 is 3 * 256 + 243 = 1011.
    EXPECT_EQ(close->payload, std::string("\x03\xf3", 2));
}

TEST(ServerTransportTest, InstanceMapTakesOnlyPortsAndIsBounded)
{
    TestGuiExecutor gui;
    THTTPSServerListeningThread listener(0, gui);
    // 0 and 70000 are not usable ports and leave no entry; the second valid call for bob then
    // replaces 51000 with 51001.
    listener.AddInstance("bob", 0);
    listener.AddInstance("bob", 70000);
    listener.AddInstance("bob", 51000);
    listener.AddInstance("bob", 51001);
    // bob holds one place, so kMaxInstances - 1 of these names fit and 11 are dropped. Finding bob
    // still first shows that a full map refuses newcomers instead of evicting its oldest entry.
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
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Client and server share this process, so a connection costs at least two descriptors, 1000
    // for 500 of them. The test asks for 2000, or the hard limit if that is lower, and settles for
    // 1564.
    if (limit.rlim_cur < 4 * kConnections) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * kConnections);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 3 * kConnections + 64)
        GTEST_SKIP() << "the descriptor limit is too low for this test";

    TestServer server;
    server.registry.Register(8, FactoryOf<PingHandler>());
    const int port = server.Start();
    // Taken with the server running but before the first client, so it is the level the count must
    // fall back to after the connections end.
    const size_t threadsBefore = ThreadCount();
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::unique_ptr<TestWsClient>> clients(kConnections);
    std::atomic<int> failures {0};
    std::atomic<int> answered {0};
    std::atomic<int> connected {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) {
        threads.emplace_back([&, t] {
            // An even split without gaps: thread 3 gets 150 up to but not including 200, and
            // writes just those slots of clients, which therefore needs no lock.
            const int first = t * kConnections / kClientThreads;
            const int last = (t + 1) * kConnections / kClientThreads;
            for (int i = first; i < last; ++i) {
                clients[i] = std::make_unique<TestWsClient>(20s);
                if (!clients[i]->Connect(port) ||
                    clients[i]->Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0) != 0 ||
                    !clients[i]->ReadText()) {
                    // Raising failures also frees the other threads, whose waiting loop and rounds
                    // stop once it is not 0.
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
                // The pings for the whole slice go out before the first reply is read, so up to
                // 500 can be in progress at once.
                for (int i = first; i < last; ++i)
                    if (!clients[i]->SendFrame(wsText, R"({"id":")" + id + R"(","type":"ping"})"))
                        ++failures;
                for (int i = first; i < last; ++i) {
                    const auto reply = clients[i]->ReadText();
                    const auto lastReply = clients[i]->ReadText();
                    if (reply != R"({"id":")" + id + R"(","type":"message","data":{"pong":null}})" ||
                        lastReply != R"({"id":")" + id + R"(","type":"message","last":true})")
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
    // The client objects still exist, so the server must hold 500 open connections until clear()
    // below destroys them.
    EXPECT_EQ(server.listener->ConnectionCount(), static_cast<size_t>(kConnections));
    EXPECT_LT(elapsed, 120s);
    std::printf("%d connections x %d pings: %lld ms\n", kConnections, kPings,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    clients.clear();
    EXPECT_TRUE(TestServer::WaitFor([&] { return server.listener->ConnectionCount() == 0; }, 30s));
    // Connection threads may end a little after the count reaches 0, hence the second wait;
    // threads left over would keep the number above the starting level.
    EXPECT_TRUE(TestServer::WaitFor([&] { return ThreadCount() <= threadsBefore; }, 10s)) << ThreadCount() << " threads";
}

} // namespace
