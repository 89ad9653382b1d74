#pragma once

// One HTTP or HTTPS GET into a stream, on libcurl. A failed first attempt is retried once with
// the host name resolved by our own DNS client (c-ares) instead of the system's resolver.

#include "core/Stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace pb {

/// The HTTP proxy of the settings. host empty: no proxy. port outside 1 to 65535: the proxy
/// library's default port. auth is compared exactly: "NTLM", "DIGEST" or "BASIC" switch that
/// scheme on (with user and password); any other text switches none on and sends no credentials.
/// The password is never logged nor put into an error text.
struct THTTPProxySettings {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string auth;
};

/// The proxy that the settings file names ("ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass",
/// "ProxyAuth"), read at each call; meant for THTTPClientOptions::proxy.
THTTPProxySettings ProxyFromSettings();

/// How an HTTPClient is set up. Every member has a working default.
struct THTTPClientOptions {
    /// Called once at the start of every Get, on the caller's thread, for the current proxy
    /// settings; its exceptions reach the caller of Get. Empty: no proxy.
    std::function<THTTPProxySettings()> proxy;
    /// PEM or DER file of one more certificate authority trusted besides the system's roots (our
    /// own CA, so that requests to ourselves work before its trust is installed). Empty, missing
    /// or unreadable: only the system's roots.
    std::string extraCaFile;
    /// DNS servers of the second attempt, "address[:port]" separated by commas. Empty: the servers
    /// of the system's resolver configuration.
    std::string dnsServers;
    /// Fixed addresses of host names, "host:port:address" (libcurl's resolve entries), used by
    /// both attempts: a host and port named here is never looked up.
    std::vector<std::string> resolve;
    /// Time-out of each network step (connecting, DNS, a transfer that moves no byte), in
    /// milliseconds.
    long timeoutMs = 20000;
    /// Slowest transfer kept: one that moves fewer bytes a second than this, on average over
    /// timeoutMs, ends.
    long minBytesPerSecond = 1;
    /// Deadline of the whole Get (both attempts and the DNS look-up between them), in
    /// milliseconds; 0: none, only the per-step time-out above. A server that sends a byte now and
    /// then cannot hold a request past it.
    long totalTimeoutMs = 0;
    /// Largest response body accepted, in bytes, both as announced or sent and as unpacked;
    /// negative: no limit. A larger body fails the request at once (no second attempt) and leaves
    /// the output as it was.
    int64_t maxBodyBytes = -1;
    /// Decides each server that the request is about to reach, before anything is sent to it:
    /// called on the caller's thread with the host and port of the URL being fetched (the first
    /// one, then each redirect's target; the port the scheme implies when the URL names none)
    /// and an address of that host; returns an empty text to go on, or why the server must not
    /// be reached. Without a proxy the address is the one the connection is about to be opened
    /// to (the check applies to what is really connected, so a name that resolves differently a
    /// second time cannot slip past it). Through a proxy, which resolves names itself, it is
    /// called before the connection to the proxy is opened, for a host that is a numeric address
    /// (with that address) or a localhost name (with 127.0.0.1); other names are not looked up
    /// and pass. A refusal ends the Get at once (no second attempt) with the reason as
    /// LastError. Empty: every server may be reached.
    std::function<std::string(const std::string& host, int port, const sockaddr& address)> serverCheck;
};

/// The options of the registration with the main instance on mainPort of this machine: a few
/// seconds for the whole request and a few KiB of answer, so a slow or chatty peer never holds the
/// listening thread for long. It never goes through a proxy (none is set, and none is taken from
/// the environment) and asks no DNS server: "localhost" on mainPort is 127.0.0.1 for both
/// attempts. The caller adds our CA.
THTTPClientOptions RegistrationClientOptions(int mainPort);

/// The options of a print file's download into folder: 120 s for the whole transfer, at least
/// 1 KiB a second on average over 20 s, and a body no larger than what folder's file system can
/// take at the time of the call while it keeps FreeSpaceReserve free (core/FileUtils.h; 0 when it
/// cannot be told). The caller adds the proxy and our CA.
THTTPClientOptions DownloadClientOptions(const std::string& folder);

/// Performs one GET request. Each Get starts from fresh connections and shares nothing with
/// other calls, so separate objects may be used on separate threads at the same time; one object
/// is used by one thread at a time.
class HTTPClient {
public:
    explicit HTTPClient(THTTPClientOptions options = {});

    /// Sends GET for url followed directly by query (no separator is added) and returns the HTTP
    /// status of the final response (redirects are followed); a status of 400 or more is a normal
    /// result. The body goes to output from its current position, or is dropped when output is
    /// null. When the first attempt fails (other than by a body over the limit or the deadline),
    /// the output is cut back to where it started and the request is sent once more with the
    /// host resolved by our own DNS client. When no attempt succeeds,
    /// returns 0 and cuts output back to its size at the position of the call (bytes after that
    /// position are dropped too: callers pass a stream positioned at its end). Never throws for network, DNS, TLS or
    /// HTTP failures; a failing output stream ends the attempt like a network failure. Blocks
    /// the caller until the request ends, at most options.totalTimeoutMs when that is set.
    int Get(const std::string& url, const std::string& query, TStream* output);

    /// Why the last Get returned 0 (empty after a Get that got a status): a fixed text for a body
    /// over the limit or a passed deadline, else the transfer library's text for the failure. It
    /// never holds a password or a response byte.
    const std::string& LastError() const { return m_lastError; }

    /// "<internal name> <version> <operating system>", the User-Agent of every request.
    static std::string UserAgent();

private:
    THTTPClientOptions m_options;
    std::string m_lastError;
};

} // namespace pb
