#pragma once

// The ceiling of an upload over loopback TLS, beside which the benchmarks put the program's own
// uploads: bytes through a bare OpenSSL session over loopback TCP, with the server's certificate
// type (RSA 2048) and the library's default protocol and ciphers.

#include <chrono>
#include <cstddef>

namespace pb::bench {

/// Sends total bytes in writes of chunkSize to a receiver thread of its own and waits for its
/// one-byte answer; every socket call is bounded by ioTimeout. Seconds from the first byte sent
/// to the answer, or a negative value on failure.
double UploadThroughPlainTls(std::size_t total, std::size_t chunkSize, std::chrono::milliseconds ioTimeout);

} // namespace pb::bench
