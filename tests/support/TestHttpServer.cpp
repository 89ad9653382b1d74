/*
 * Serves scripted HTTP over plain TCP or TLS on one background thread, one connection at a time.
 * For each connection it cuts request heads out of the byte stream, records them, asks the handler
 * for a reply and sends that reply's raw bytes, at once or one by one. A reply can also turn the
 * connection into a tunnel to a local port. The destructor's byte in the wake pipe is never read,
 * so it stays visible to whichever poll comes next: the accept loop, a trickled reply or the
 * tunnel.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pb::test {

namespace {

// Reads from a plain socket or through TLS; false at the end or on an error.
struct TChannel {
    // Neither member is owned: Run closes the socket and Serve frees the TLS state.
    int fd;
    // Null on a plain connection.
    SSL* ssl;

    long Read(char* buffer, size_t size)
    {
        if (ssl)
            return SSL_read(ssl, buffer, static_cast<int>(size));
        return recv(fd, buffer, size, 0);
    }
    bool WriteAll(std::string_view bytes)
    {
        // One call may take only part of the bytes, so the rest is offered again until nothing is
        // left.
        while (!bytes.empty()) {
            const long n = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                               : send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
};

// Expects the head with the CRLF of its last line but without the blank line. "GET /a HTTP/1.1"
// has spaces at 3 and 6, which gives the method "GET" and the target "/a". Only a first line with
// fewer than two spaces is rejected.
bool ParseHead(const std::string& head, TTestHttpRequest& request)
{
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t a = first.find(' ');
    const size_t b = first.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos)
        return false;
    request.method = first.substr(0, a);
    request.target = first.substr(a + 1, b - a - 1);
    // Ends when nothing follows the last CRLF. A line without a colon is skipped rather than
    // failing the request.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    return true;
}

// Copies bytes both ways until one side ends or fails, nothing arrives for 10 seconds, or the
// server is being stopped.
void Relay(int client, int upstream, int wake)
{
    char buffer[16384];
    for (;;) {
        pollfd fds[3] = { { client, POLLIN, 0 }, { upstream, POLLIN, 0 }, { wake, POLLIN, 0 } };
        if (poll(fds, 3, 10000) <= 0 || fds[2].revents)
            return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error also sets revents; the recv below then reports it and ends the
            // relay.
            if (!fds[i].revents)
                continue;
            const long n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || send(i == 0 ? upstream : client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
    }
}

} // namespace

std::string TTestHttpRequest::Header(std::string_view name) const
{
    // Sizes are compared first because strncasecmp alone would accept a longer key that starts
    // with name. The first of several equal headers wins. An absent header and an empty value both
    // give "", which HasHeader can tell apart.
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.c_str(), name.data(), name.size()) == 0)
            return value;
    return {};
}

bool TTestHttpRequest::HasHeader(std::string_view name) const
{
    for (const auto& header : headers)
        if (header.first.size() == name.size() && strncasecmp(header.first.c_str(), name.data(), name.size()) == 0)
            return true;
    return false;
}

TTestHttpServer::TTestHttpServer(TTestHttpHandler handler, const TCertificateWithKey* tls, const std::string& address)
    : m_handler(std::move(handler))
{
    std::signal(SIGPIPE, SIG_IGN); // SSL_write on a socket the client has closed
    if (tls) {
        m_tls = SSL_CTX_new(TLS_server_method());
        if (!m_tls || SSL_CTX_use_certificate(m_tls, tls->certificate.get()) != 1
            || SSL_CTX_use_PrivateKey(m_tls, tls->key.get()) != 1)
            throw std::runtime_error("test server: bad certificate");
    }
    // The port is left at 0, so the kernel chooses a free one, read back through getsockname.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0
        || pipe(m_wake) != 0) {
        if (m_listen >= 0)
            close(m_listen);
        SSL_CTX_free(m_tls);
        throw std::runtime_error("test server: cannot listen on " + address);
    }
    m_port = ntohs(addr.sin_port);
    // Started last, since Run uses the listening socket, the pipe and the TLS context at once.
    m_thread = std::thread([this] { Run(); });
}

TTestHttpServer::~TTestHttpServer()
{
    (void)!write(m_wake[1], "x", 1);
    // The thread must have ended before the descriptors and the TLS context it uses are released.
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
    SSL_CTX_free(m_tls);
}

std::vector<TTestHttpRequest> TTestHttpServer::Requests() const
{
    std::lock_guard guard(m_lock);
    return m_requests;
}

// extraHeaders is inserted as it stands, so each header in it must end with its own CRLF. Without
// keepAlive the added "Connection: close" does double duty: it tells the client, and Serve looks
// for it to end the connection.
std::string TTestHttpServer::Response(int status, std::string_view body, std::string_view extraHeaders, bool keepAlive)
{
    std::string out
        = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += extraHeaders;
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
}

void TTestHttpServer::Run()
{
    for (;;) {
        pollfd fds[2] = { { m_listen, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        // Limits how long a silent client can hold the only thread: a read gives up after 10
        // seconds, which ends Serve and lets the next connection in.
        timeval timeout { 10, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Serve(fd);
        close(fd);
    }
}

void TTestHttpServer::Serve(int fd)
{
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    TChannel channel { fd, ssl };
    // Lives across requests, so bytes that arrive beyond one head are kept as the start of the
    // next.
    std::string buffer;
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const long n = channel.Read(chunk, sizeof chunk);
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        TTestHttpRequest request;
        // Keeps the last header's CRLF, which ParseHead accepts, and drops the blank line from the
        // buffer with the head.
        const std::string head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        if (!ParseHead(head, request))
            break;
        {
            // Recorded before the reply goes out, so a client that has its answer finds the
            // request in Requests(). The lock is released before the handler runs, so the handler
            // may call Requests() too.
            std::lock_guard guard(m_lock);
            m_requests.push_back(request);
        }
        const TTestHttpReply reply = m_handler(request);
        if (reply.trickleMs > 0) {
            bool sent = true;
            for (size_t i = 0; sent && i < reply.raw.size(); ++i) {
                pollfd wake { m_wake[0], POLLIN, 0 };
                // The poll doubles as the pause: 0 means trickleMs passed with no wake-up. A
                // 200-byte reply at 10 ms takes about 2 seconds, and stopping the server cuts it
                // short.
                sent = poll(&wake, 1, reply.trickleMs) == 0
                    && channel.WriteAll(std::string_view(reply.raw).substr(i, 1));
            }
            if (!sent)
                break;
        } else if (!channel.WriteAll(reply.raw)) {
            break;
        }
        // The reply is sent before the tunnel opens, as a proxy answers CONNECT. The connection
        // ends with the tunnel, or at once if the port refuses.
        if (reply.tunnelPort != 0) {
            const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(reply.tunnelPort));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                Relay(fd, upstream, m_wake[0]);
            close(upstream);
            break;
        }
        // Matched by exact spelling in the raw reply, so a handwritten one must use this form to
        // have the connection closed.
        if (reply.raw.find("Connection: close\r\n") != std::string::npos)
            break;
    }
done:
    // Reached from every exit after the handshake; SSL_shutdown tells the client that the stream
    // ended on purpose, and Run then closes the socket.
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

} // namespace pb::test
