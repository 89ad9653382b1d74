// Black-box tests of who gets in: site questions under a flood, the bounds on unfinished
// connections, and the registration of a second instance.

#include "LoopbackSocket.h"
#include "ProgramFixture.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestWsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAllowedPage = "https://page.example";

long Milliseconds(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class AdmissionTest : public ProgramTest {
protected:
    // Opens a page of kAllowedPage up to its greeting and has one ping answered; how long that
    // took, or nothing when the page did not get in.
    std::optional<Clock::duration> TimedPage()
    {
        const auto start = Clock::now();
        TestWsClient page(5s);
        if (Open(page, kAllowedPage).find(" 101 ") == std::string::npos)
            return std::nullopt;
        const auto greeting = page.ReadText();
        if (!greeting || greeting->find("\"connection\":\"CONNECTED\"") == std::string::npos)
            return std::nullopt;
        if (!page.SendFrame(kText, R"({"id":"p","type":"ping"})"))
            return std::nullopt;
        if (page.ReadText() != R"({"id":"p","type":"message","data":{"pong":null}})")
            return std::nullopt;
        return Clock::now() - start;
    }

    void StartWithAllowedPage()
    {
        sandbox.Start();
        ASSERT_TRUE(sandbox.WaitUntilServing());
        sandbox.WriteDataFile("allow_list", "page.example\r\n");
    }
};

// One question for a site however many of its connections come: eight wait for the answer, the
// rest are refused as a blocked site is, and other pages are served at once meanwhile.
TEST_F(AdmissionTest, HundredConnectionsOfAnUnknownSiteAskOnceWhileAnAllowedPageIsServed)
{
    const std::string release = sandbox.Root() + "/release";
    sandbox.SetScript({ { "sites", Json::array({ Json { { "allowed", true }, { "remember", false } } }) },
        { "hold_until", release } });
    StartWithAllowedPage();
    if (HasFatalFailure())
        return;
    std::vector<std::unique_ptr<TestWsClient>> unknown;
    const auto open = [&] {
        unknown.push_back(std::make_unique<TestWsClient>(5s));
        ASSERT_NE(Open(*unknown.back(), "https://unknown.example").find(" 101 "), std::string::npos);
    };
    open();
    for (int i = 0; i < 500 && sandbox.Asked().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sandbox.Asked().size(), 1u);
    for (int i = 1; i < 100; ++i) {
        open();
        if (HasFatalFailure())
            return;
    }

    Clock::duration slowest {};
    for (int i = 0; i < 5; ++i) {
        const auto took = TimedPage();
        ASSERT_TRUE(took) << "attempt " << i;
        slowest = std::max(slowest, *took);
    }
    RecordProperty("page_while_asking_ms", static_cast<int>(Milliseconds(slowest)));
    EXPECT_LT(slowest, 100ms);

    size_t refused = 0;
    std::vector<TestWsClient*> waiting;
    for (const auto& client : unknown) {
        client->SetTimeout(300ms);
        const auto frame = client->ReadFrame();
        if (!frame) {
            waiting.push_back(client.get());
            continue;
        }
        EXPECT_EQ(frame->opcode, 0x8);
        EXPECT_EQ(frame->payload, std::string("\x01\x93", 2)) << "refused as a blocked site";
        ++refused;
    }
    EXPECT_EQ(waiting.size(), 9u) << "the one asking and eight more";
    EXPECT_EQ(refused, 91u);
    EXPECT_EQ(waiting.front(), unknown.front().get());

    std::ofstream(release).put('\n');
    for (TestWsClient* client : waiting) {
        client->SetTimeout(5s);
        const auto greeting = client->ReadText();
        ASSERT_TRUE(greeting);
        EXPECT_NE(greeting->find("\"connection\":\"CONNECTED\""), std::string::npos);
    }
    ASSERT_TRUE(waiting.back()->SendFrame(kText, R"({"id":"w","type":"ping"})"));
    EXPECT_EQ(waiting.back()->ReadText(), R"({"id":"w","type":"message","data":{"pong":null}})");
    EXPECT_EQ(sandbox.Asked().size(), 1u);
}

// Peers on the network (127.0.0.2 to 127.0.0.6 stand in) that keep their handshakes going take
// only their share of the unfinished connections: pages of this machine still get in.
TEST_F(AdmissionTest, UnfinishedConnectionsFromTheNetworkLeaveRoomForLocalPages)
{
    StartWithAllowedPage();
    if (HasFatalFailure())
        return;
    std::vector<int> remote;
    for (const char* source : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6" }) {
        for (int i = 0; i < 60; ++i) {
            remote.push_back(ConnectFrom(source, sandbox.Port()));
            ASSERT_GE(remote.back(), 0);
            // The head of a TLS record of 16 KiB: a handshake that has begun.
            ASSERT_EQ(::send(remote.back(), "\x16\x03\x01\x40\x00", 5, MSG_NOSIGNAL), 5);
        }
    }
    // They go on with a byte now and then, so that none of them falls silent.
    std::atomic<bool> stop { false };
    std::thread trickle([&] {
        while (!stop) {
            for (const int fd : remote)
                ::send(fd, "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 25 && !stop; ++i)
                std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    Clock::duration slowest {};
    int served = 0;
    for (int i = 0; i < 5; ++i) {
        if (const auto took = TimedPage()) {
            ++served;
            slowest = std::max(slowest, *took);
        }
        std::this_thread::sleep_for(200ms);
    }
    const int closed = ClosedCount(remote);
    stop = true;
    trickle.join();
    for (const int fd : remote)
        ::close(fd);
    EXPECT_EQ(served, 5);
    EXPECT_LT(slowest, 1s);
    RecordProperty("page_beside_remote_ms", static_cast<int>(Milliseconds(slowest)));
    EXPECT_GE(closed, 300 - 192) << "remote peers hold at most their share";
}

// Silent connections from the address every page comes from, opened again as soon as they are
// closed, never keep a page out: each gives its place to the next one that speaks.
TEST_F(AdmissionTest, RenewedSilentConnectionsNeverKeepALocalPageOut)
{
    StartWithAllowedPage();
    if (HasFatalFailure())
        return;
    constexpr int kSilent = 200;
    std::vector<int> silent(kSilent, -1);
    std::atomic<bool> stop { false };
    std::atomic<long> renewed { 0 };
    std::thread renew([&] {
        while (!stop) {
            for (int& fd : silent) {
                if (fd >= 0 && !IsClosedByPeer(fd))
                    continue;
                if (fd >= 0)
                    ::close(fd);
                fd = ConnectFrom("127.0.0.1", sandbox.Port());
                ++renewed;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    int served = 0;
    Clock::duration slowest {};
    for (int i = 0; i < 20; ++i) {
        const auto took = TimedPage();
        if (took && *took < 1s)
            ++served;
        if (took)
            slowest = std::max(slowest, *took);
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    renew.join();
    for (const int fd : silent)
        if (fd >= 0)
            ::close(fd);
    EXPECT_EQ(served, 20);
    RecordProperty("page_among_silent_ms", static_cast<int>(Milliseconds(slowest)));
    RecordProperty("silent_connections_opened", static_cast<int>(renewed.load()));
}

// A second instance (its port is taken) registers with the main instance on every pass, straight
// at the loopback address: with a proxy in its settings, nothing reaches the proxy.
TEST_F(AdmissionTest, SecondInstanceRegistersWithoutTheProxy)
{
    TTestHttpServer proxy(
        [](const TTestHttpRequest&) { return TTestHttpReply { TTestHttpServer::Response(502, "") }; });
    // The main instance stands in: it takes the connections and refuses the handshake.
    const TCertificateWithKey certificate = MakeSelfSigned("localhost");
    TTestHttpServer main([](const TTestHttpRequest&) { return TTestHttpReply {}; }, &certificate);
    const auto configured = sandbox.Run({ "--Port=" + std::to_string(main.Port()), "--ProxyHost=127.0.0.1",
        "--ProxyPort=" + std::to_string(proxy.Port()), "--ProxyAuth=BASIC", "--ProxyUser=someone",
        "--ProxyPass=secret" });
    ASSERT_EQ(configured.exitStatus, 0) << configured.output;
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(proxy.Connections(), 0);
    EXPECT_GE(main.Connections(), 20) << "registration attempts in 10 s";
    RecordProperty("registration_connections_in_10s", main.Connections());
}

} // namespace
