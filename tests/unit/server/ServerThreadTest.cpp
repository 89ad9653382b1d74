/*
 * Tests the decisions a server takes about its connections through free functions, without opening
 * a socket. Peer addresses are built from text and sorted into loopback and local host, and lists
 * of unfinished connections are checked for the one to close. The last two tests cover the
 * registration path, which is parsed into a user and a port and also built from them.
 */
#include "server/ServerThread.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <vector>

using namespace pb;

namespace {

sockaddr_storage Address(const char* text)
{
    sockaddr_storage out {};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(out).sin_addr) == 1)
        out.ss_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(out).sin6_addr) == 1)
        out.ss_family = AF_INET6;
    return out;
}

// Registrations count from every loopback address; the reserve of unfinished connections is kept
// for the addresses a browser of this machine connects from.
TEST(ServerThreadTest, LoopbackPeersAndLocalHostPeers)
{
    const struct {
        const char* address;
        bool loopback;
        bool localHost;
    } cases[] = {
        { "127.0.0.1", true, true },
        { "127.200.3.4", true, false },
        { "127.0.0.2", true, false },
        { "::1", true, true },
        { "::ffff:127.0.0.1", true, true },
        { "::ffff:127.0.0.2", true, false },
        { "10.0.0.1", false, false },
        { "192.168.1.20", false, false },
        { "128.0.0.1", false, false },
        { "::ffff:10.0.0.1", false, false },
        { "::", false, false },
        { "fe80::1", false, false },
        { "0.0.0.0", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackPeer(Address(c.address)), c.loopback) << c.address;
        EXPECT_EQ(IsLocalHostPeer(Address(c.address)), c.localHost) << c.address;
    }
}

// Which unfinished connection gives its place: one quiet for the quiet time (silent since it was
// accepted, or since its last bytes) comes first, then the oldest that never spoke; one that
// spoke lately never.
TEST(ServerThreadTest, TheQuietestUnfinishedConnectionMakesRoom)
{
    using namespace std::chrono_literals;
    // A fixed time keeps the ages exact and independent of the real clock.
    const auto now = std::chrono::steady_clock::time_point(100s);
    const auto silent = [&](std::chrono::milliseconds age) { return TUnfinishedPeer { now - age, std::nullopt }; };
    const auto spoke = [&](std::chrono::milliseconds age, std::chrono::milliseconds ago) {
        return TUnfinishedPeer { now - age, now - ago };
    };
    // The chosen value is an index into peers. With a quiet time of 2 s, { spoke(9s, 2s),
    // silent(3s) } gives 0: exactly 2 s already counts as quiet, and among quiet peers the older
    // connection wins, not the one quiet for longest.
    const struct {
        const char* name;
        std::vector<TUnfinishedPeer> peers; // oldest first
        std::optional<size_t> chosen;
    } cases[] = {
        { "none", {}, std::nullopt },
        { "all spoke lately", { spoke(5s, 100ms), spoke(1s, 10ms) }, std::nullopt },
        { "the oldest silent one", { spoke(5s, 100ms), silent(1500ms), silent(10ms) }, 1 },
        { "quiet for 2 s before a silent younger one", { spoke(9s, 1ms), spoke(8s, 2500ms), silent(1s) }, 1 },
        { "silent for 2 s is quiet too", { spoke(9s, 1ms), silent(3s), spoke(2s, 2s) }, 1 },
        { "the older of two quiet ones", { spoke(9s, 2s), silent(3s) }, 0 },
        { "spoke once long ago, nothing silent", { spoke(30s, 20s) }, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseUnfinishedToClose(c.peers, now, 2s), c.chosen) << c.name;
}

TEST(ServerThreadTest, ReadsRegistrationsByPosition)
{
    using Entry = std::optional<std::pair<std::string, int>>;
    // Escapes are decoded within a value, so b%26o%20b gives "b&o b" and its ampersand does not
    // split the query. A broken escape, a port that is not a whole number or does not fit an int,
    // and another path all give no entry.
    const struct {
        const char* path;
        Entry entry;
    } cases[] = {
        { "/setPLRNInstance?user=bob&port=51000", Entry { { "bob", 51000 } } },
        { "/setPLRNInstance?name=bob&slot=51000", Entry { { "bob", 51000 } } }, // names are not looked at
        { "/setPLRNInstance?user=b%26o%20b&port=7", Entry { { "b&o b", 7 } } },
        { "/setPLRNInstance?user=bob", std::nullopt },
        { "/setPLRNInstance?user=bob&port=", std::nullopt },
        { "/setPLRNInstance?user=bob&port=12x", std::nullopt },
        { "/setPLRNInstance?user=bob&port=99999999999", std::nullopt },
        { "/setPLRNInstance?user=b%zz&port=1", std::nullopt },
        { "/getInstances?user=bob&port=1", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInstanceRegistration(c.path), c.entry) << c.path;
}

TEST(ServerThreadTest, RegistrationTargetReadsBack)
{
    EXPECT_EQ(RegistrationTarget("alice", 51001), "/setPLRNInstance?user=alice&port=51001");
    // Left unescaped, the ampersand would end the user early and put "port=1#x y" in second place,
    // so the pair comes back only if the target is escaped.
    const std::string odd = "a&port=1#x y";
    EXPECT_EQ(ParseInstanceRegistration(RegistrationTarget(odd, 51001)), std::make_pair(odd, 51001));
}

} // namespace
