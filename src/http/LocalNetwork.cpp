#include "http/LocalNetwork.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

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

bool IsLocalNetworkHost(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string name;
    for (const char c : host)
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name == "localhost" || EndsWith(name, ".localhost"))
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return IsLocalIPv4(v4);
    in6_addr v6 {};
    // A zone ("fe80::1%eth0") names a link-local address.
    const std::string unzoned = name.substr(0, name.find('%'));
    if (inet_pton(AF_INET6, unzoned.c_str(), &v6) == 1)
        return IsLocalIPv6(v6);
    return false;
}

std::string AddressText(const sockaddr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

} // namespace pb
