// The address ranges of the local-network rule, at their edges.

#include "http/LocalNetwork.h"

#include <gtest/gtest.h>

#include <sys/un.h>

using namespace pb;

namespace {

TEST(LocalNetwork, AddressesInsideAndJustOutsideEachRange)
{
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.255.255.254", true },
        { "128.0.0.1", false },
        { "10.0.0.0", true },
        { "10.255.255.255", true },
        { "11.0.0.1", false },
        { "172.15.255.255", false },
        { "172.16.0.0", true },
        { "172.31.255.255", true },
        { "172.32.0.0", false },
        { "192.168.0.1", true },
        { "192.169.0.1", false },
        { "169.254.169.254", true },
        { "169.255.0.1", false },
        { "0.0.0.0", true },
        { "0.0.0.1", false },
        { "8.8.8.8", false },
        { "192.0.2.10", false },
        { "::1", true },
        { "::", true },
        { "::2", false },
        { "fe80::1", true },
        { "febf:ffff::1", true },
        { "fec0::1", false },
        { "fc00::1", true },
        { "fdff:ffff::1", true },
        { "fe00::1", false },
        { "::ffff:127.0.0.1", true },
        { "::ffff:192.168.1.1", true },
        { "::ffff:8.8.8.8", false },
        { "2001:db8::1", false },
    };
    for (const auto& c : cases) {
        const auto address = LiteralAddress(c.address);
        // Stops the test on a literal that does not parse, since the next line dereferences the
        // result.
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(IsLocalNetworkAddress(reinterpret_cast<const sockaddr&>(*address)), c.local) << c.address;
        // The same literal given as a host name must lead to the same answer.
        EXPECT_EQ(IsLocalNetworkHost(c.address), c.local) << c.address;
    }
    sockaddr_un path {};
    path.sun_family = AF_UNIX;
    EXPECT_TRUE(IsLocalNetworkAddress(reinterpret_cast<const sockaddr&>(path))) << "a socket path is on this computer";
}

// A name is local when its last label is localhost, in any case and with or without a final dot.
// IPv6 literals are accepted in brackets, also with a zone such as %eth0.
TEST(LocalNetwork, HostsAreLocalByAddressOrLocalhostNameOnly)
{
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        { "localhost", true },
        { "LocalHost.", true },
        { "printer.localhost", true },
        { "[::1]", true },
        { "[fe80::1%eth0]", true },
        { "[2001:db8::1]", false },
        { "localhost.example.com", false },
        { "mylocalhost", false },
        { "intranet", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalNetworkHost(c.host), c.local) << c.host;
}

} // namespace
