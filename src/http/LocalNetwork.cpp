#include "http/LocalNetwork.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace pb {

namespace {

bool IsLocalIPv4(const in_addr& address)
{
    const uint32_t a = ntohl(address.s_addr);
    auto in = [a](uint32_t network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    return a == 0 || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)
        || in(0xA9FE0000, 16);
}

bool IsLocalIPv6(const in6_addr& address)
{
    const uint8_t* b = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4 {};
        std::memcpy(&v4, b + 12, sizeof v4);
        return IsLocalIPv4(v4);
    }
    return IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)
        || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // fe80::/10
        || (b[0] & 0xFE) == 0xFC; // fc00::/7
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

bool IsLocalNetworkAddress(const sockaddr& address)
{
    switch (address.sa_family) {
    case AF_INET:
        return IsLocalIPv4(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    case AF_INET6:
        return IsLocalIPv6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    default:
        return true;
    }
}

std::optional<sockaddr_storage> LiteralAddress(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // A zone ("fe80::1%eth0") says which link a link-local address is on; the address is the same.
    const std::string text(host.substr(0, host.find('%')));
    sockaddr_storage address {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

bool IsLocalNetworkHost(std::string_view host)
{
    if (const auto address = LiteralAddress(host))
        return IsLocalNetworkAddress(reinterpret_cast<const sockaddr&>(*address));
    std::string name;
    for (const char c : host)
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name == "localhost" || EndsWith(name, ".localhost");
}

} // namespace pb
