#pragma once

// Facts about the host: the current user, the machine's IPv4 addresses and its host name; and
// the text of an address.

#include <string>
#include <sys/socket.h>
#include <vector>

namespace pb {

/// The login name of the effective user; empty when the user database has no entry.
std::string GetCurrentUserName();
/// IPv4 addresses of the up interfaces, loopback excluded, in interface order, no duplicates.
std::vector<std::string> GetLocalIPv4Addresses();
/// The machine's host name as gethostname gives it; empty when it cannot be read.
std::string GetHostName();
/// The numeric text of an IPv4 or IPv6 address ("127.0.0.1", "::1"); empty for other families.
std::string AddressText(const sockaddr& address);

} // namespace pb
