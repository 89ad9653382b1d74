#include "server/ServerThread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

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

TEST(ServerThreadTest, OnlyLoopbackPeersCount)
{
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.200.3.4", true },
        { "::1", true },
        { "::ffff:127.0.0.1", true },
        { "10.0.0.1", false },
        { "192.168.1.20", false },
        { "128.0.0.1", false },
        { "::ffff:10.0.0.1", false },
        { "::", false },
        { "fe80::1", false },
        { "0.0.0.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoopbackPeer(Address(c.address)), c.loopback) << c.address;
}

TEST(ServerThreadTest, ReadsRegistrationsByPosition)
{
    using Entry = std::optional<std::pair<std::string, int>>;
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
    const std::string odd = "a&port=1#x y";
    EXPECT_EQ(ParseInstanceRegistration(RegistrationTarget(odd, 51001)), std::make_pair(odd, 51001));
}

} // namespace
