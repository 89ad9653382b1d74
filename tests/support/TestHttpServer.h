#pragma once

#include "core/OpenSsl.h"

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pb::test {

/// One request head as a test server received it.
struct TTestHttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the first header named name (case-insensitive); empty when there is none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

/// What the server does with a request: writes raw as it stands (trickleMs > 0: one byte at a
/// time, pausing trickleMs before each, as a server that trickles); then, when tunnelPort is set,
/// relays bytes both ways between the client and 127.0.0.1:tunnelPort (a proxy's CONNECT).
/// The connection is kept for the next request only when raw does not say "Connection: close".
struct TTestHttpReply {
    std::string raw;
    int tunnelPort = 0;
    int trickleMs = 0;
};

using TTestHttpHandler = std::function<TTestHttpReply(const TTestHttpRequest&)>;

/// A loopback HTTP or HTTPS server (or an HTTP proxy) on a port of its own choosing. Its thread
/// serves one connection at a time and calls handler there; the destructor stops it.
class TTestHttpServer {
public:
    /// tls given: every connection starts with a TLS handshake with that certificate. Throws
    /// std::runtime_error when the address cannot be bound.
    explicit TTestHttpServer(
        TTestHttpHandler handler, const TCertificateWithKey* tls = nullptr, const std::string& address = "127.0.0.1");
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    int Port() const { return m_port; }
    /// Connections accepted so far (a failed TLS handshake counts).
    int Connections() const { return m_connections; }
    std::vector<TTestHttpRequest> Requests() const;

    /// "HTTP/1.1 <status> X" with Content-Length, extra header lines (each ending in "\r\n"),
    /// "Connection: close" unless keepAlive, and body.
    static std::string Response(
        int status, std::string_view body, std::string_view extraHeaders = "", bool keepAlive = false);

private:
    void Run();
    void Serve(int fd);

    TTestHttpHandler m_handler;
    SSL_CTX* m_tls = nullptr;
    int m_listen = -1;
    int m_wake[2] = { -1, -1 };
    int m_port = 0;
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_lock;
    std::vector<TTestHttpRequest> m_requests;
    std::thread m_thread;
};

} // namespace pb::test
