#pragma once

// The address ranges that the browsers keep pages from reaching unless the page itself comes from
// them (their local-network rule): this computer and the private networks around it.

#include <optional>
#include <string_view>
#include <sys/socket.h>

namespace pb {

/// Whether address is on this computer or in a private or link-local network: 127.0.0.0/8,
/// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 0.0.0.0, ::1, :: (both unspecified
/// addresses reach this computer), fe80::/10, fc00::/7, and IPv4 addresses of those ranges mapped
/// into IPv6 (::ffff:a.b.c.d). Families other than IPv4 and IPv6 count as local. Any thread.
bool IsLocalNetworkAddress(const sockaddr& address);

/// The address that host names when it is a numeric IPv4 or IPv6 address ("[...]" around it and
/// a zone after "%" allowed); nothing otherwise. The port is left 0.
std::optional<sockaddr_storage> LiteralAddress(std::string_view host);

/// Whether host, as a URL or an origin names it, is such an address: a numeric IPv4 or IPv6
/// address ("[...]" around it allowed) in those ranges, or "localhost" or a name under
/// ".localhost" (which always mean this computer). Other names are not looked up: false.
bool IsLocalNetworkHost(std::string_view host);

} // namespace pb
