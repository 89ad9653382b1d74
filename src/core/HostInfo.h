#pragma once

// Facts about the host: the current user, the machine's IPv4 addresses and its host name.

#include <string>
#include <vector>

namespace pb {

/// The login name of the effective user; empty when the user database has no entry.
std::string GetCurrentUserName();
/// IPv4 addresses of the up interfaces, loopback excluded, in interface order, no duplicates.
std::vector<std::string> GetLocalIPv4Addresses();
/// The machine's host name as gethostname gives it; empty when it cannot be read.
std::string GetHostName();

} // namespace pb
