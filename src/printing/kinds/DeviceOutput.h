#pragma once

// The byte paths of the printer kinds that bypass the spooler: a TCP connection to a network
// printer and a parallel printer port. Every byte is sent or the call reports why not (errno
// values), so nothing counts as printed that did not leave.
//
// Thread: any; each descriptor is used by one thread. No exceptions: results are errno values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

/// Connects to host (a name or an address) and port, trying each address the resolver gives,
/// with the name's look-up and non-blocking connects bounded by timeout altogether (a look-up
/// that has not answered by then gives EAI_AGAIN). Returns 0 and the connected socket
/// in fd (blocking, close-on-exec, with sendTimeout as its no-progress send time-out), or the
/// errno value of the last failure (ETIMEDOUT when the time ran out, EINVAL for a port outside 1
/// to 65535) or, when the name cannot be resolved, the resolver's own (negative) code.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
    std::chrono::milliseconds sendTimeout, int& fd);

/// Sends every byte with MSG_NOSIGNAL, retrying short sends; 0, or the errno value of the
/// failure (ETIMEDOUT when the peer took nothing for the socket's send time-out).
int SendAll(int fd, const char* data, std::size_t size);

/// Sends the file fd from offset 0 to its end with sendfile, retrying short sends; 0, or the
/// errno value of the failure as SendAll gives it. A closed peer gives EPIPE and no SIGPIPE
/// reaches the process. sent tells how many bytes left; EINVAL or ENOSYS with none sent means
/// the file cannot be sent this way and the caller copies it through a buffer instead.
int SendFileAll(int socket, int fd, uint64_t& sent);

/// The device path of a parallel port name: "LPTn" (case ignored, n from 1) is /dev/lp(n-1); an
/// absolute name under /dev/ stands as it is; anything else gives "".
std::string ParallelPortPath(const std::string& portName);

/// Opens the parallel port portName write-only; the descriptor, or -1 when the name is not a
/// port, the device is missing, or it is not a parallel printer port (checked on the path before
/// the open, so no other device is opened, and on the opened descriptor).
int OpenParallelPort(const std::string& portName);

/// Writes every byte, retrying short writes and waiting for a device that holds off until
/// deadline (fd is made non-blocking); 0, or the errno value of the failure (EIO for a write that
/// took no byte, ETIMEDOUT when the deadline passed).
int WriteAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

} // namespace pb
