#pragma once

// The registry of running instances: a second instance on the machine (another user's desktop
// session, on a port of the system's choice) registers its user and port with the main instance
// by an HTTPS request on the requested port, so that pages of the main instance learn of it. The
// map itself belongs to THTTPSServerListeningThread (AddInstance, GetInstancesJSON, and the
// registration loop of a second instance are defined in Instances.cpp); the connection enters
// the registrations it reads.

#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <utility>

namespace pb {

/// The path prefix of an instance registration.
constexpr const char* kRegistrationPath = "/setPLRNInstance?";

/// True for a loopback peer: 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8 address.
bool IsLoopbackPeer(const sockaddr_storage& peer);

/// Reads an instance registration path ("/setPLRNInstance?user=NAME&port=NUMBER"): the items after
/// the prefix are taken by position, each without its first 5 characters; the user is then
/// percent-decoded and the port must be a whole decimal number. Nothing for any other path or a
/// missing or malformed item.
std::optional<std::pair<std::string, int>> ParseInstanceRegistration(std::string_view path);

/// The request target of a registration with the main instance (user percent-encoded, so that no
/// character of a user name can add query items or end the path).
std::string RegistrationTarget(const std::string& user, int port);

} // namespace pb
