/*
 * Asks the system for the effective user's name, the host name and the interface addresses, and
 * turns binary addresses into text. No state is kept, and a failed query gives an empty result
 * instead of an exception.
 */
#include "core/HostInfo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace pb {

std::string GetCurrentUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1, and its size is only a suggestion. On ERANGE the buffer doubles (1024,
    // 2048 and so on) until it has reached 1 MiB.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 1024, '\0');
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name)
            return {};
        // pw_name points into buffer, so it is copied into the result before buffer goes.
        return found->pw_name;
    }
}

std::string GetHostName()
{
    char name[256] = {};
    // The last byte is held back: a cut name may come without a terminator, and the zeroed array
    // then still ends it.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> GetLocalIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

std::string AddressText(const sockaddr& address)
{
    // The casts read past a plain sockaddr, so the reference must be to a complete sockaddr_in or
    // sockaddr_in6.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

} // namespace pb
