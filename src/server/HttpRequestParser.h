#pragma once

// The head of one HTTP/1.1 request (RFC 9112 section 2 and 3): request line and header fields.
//
// Our own parser, not a library: the connection must see header lines exactly as they were sent
// (the origin rule matches the name "Origin" byte for byte, so a name in another letter case is
// missing), needs nothing of bodies, chunking or responses, and works on the connection's own
// buffer of already decrypted bytes. The HTTP libraries on Debian (llhttp, libmicrohttpd, Boost.Beast)
// either own the socket or fold header names, and bring far more than a request head needs.
// The parser is a pure function over a byte buffer, bounded in size, and fuzzed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

enum class HttpParseStatus { Incomplete, Complete, Malformed, TooLarge };

/// One header line as sent: the name before the first ':' (unchanged) and the value after it with
/// blanks and tabs removed at both ends.
struct THttpHeader {
    std::string name;
    std::string value;
    std::string line; ///< the whole line without its line end
};

/// A parsed request head. Plain data; any thread.
struct THttpRequest {
    std::string method;
    std::string target;
    std::string version; ///< "HTTP/1.1" or "HTTP/1.0"
    std::vector<THttpHeader> headers;
    size_t headLength = 0; ///< bytes of the head, the blank line included

    /// The value of the first header whose name is exactly name (case matters), or null.
    const std::string* FindExact(std::string_view name) const;
    /// The value of the first header whose name equals name in any ASCII letter case (RFC 9110
    /// section 5.1), or null.
    const std::string* Find(std::string_view name) const;
    /// True when the comma-separated list of every header named name (any case) holds token
    /// (any case), as Connection and Upgrade are read (RFC 9110 section 7.6.1, 7.8).
    bool HasToken(std::string_view name, std::string_view token) const;
};

/// The largest request head accepted.
constexpr size_t kMaxRequestHead = 16 * 1024;

/// Parses the request head at the start of bytes. Complete fills request (headLength tells where
/// the head ends); Incomplete asks for more bytes; Malformed for a head that breaks the grammar;
/// TooLarge when no head ends within maxSize bytes. Pure function; never throws on any input.
HttpParseStatus ParseHttpRequestHead(std::string_view bytes, THttpRequest& request, size_t maxSize = kMaxRequestHead);

/// The origin of a request: the first header line whose name is exactly "Origin", its text after
/// "Origin:" with spaces (code 32 only) removed at both ends. Empty when there is none.
std::string RequestOrigin(const THttpRequest& request);

} // namespace pb
