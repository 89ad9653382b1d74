/*
 * Serves one connection after another on a background thread: Serve() accepts, Handle() reads the
 * request and answers it, and Serve() closes the socket. The first POST body passes through
 * m_post, guarded by m_lock, to the test thread blocked in WaitForPost. The destructor sets m_stop
 * and joins the thread before closing the listening socket.
 */
#include "LoopbackWebServer.h"

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pb::test {

LoopbackWebServer::LoopbackWebServer(std::string page)
    : m_page(std::move(page))
{
    m_listen = ListenOnLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

LoopbackWebServer::~LoopbackWebServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

void LoopbackWebServer::Serve()
{
    while (!m_stop) {
        pollfd p { m_listen, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            Handle(client);
            ::close(client);
        }
    }
}

void LoopbackWebServer::Handle(int client)
{
    std::string request;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t contentLength = 0;
    // Bounds the reading of one request, because a silent client would otherwise hold up the next
    // connections and the destructor's join.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p { client, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
        if (headEnd == std::string::npos) {
            // Searches all bytes so far, so a blank line split between two reads is still found.
            headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t at = request.find("Content-Length: ");
                // Accepts the header only inside the head, not the same text in a body. The 16
                // skips the length of "Content-Length: ".
                if (at != std::string::npos && at < headEnd)
                    contentLength = std::stoul(request.substr(at + 16));
            }
        }
        // With headEnd 120 and contentLength 5, the request is complete at 129 bytes: head, four
        // separator bytes, body.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + contentLength)
            break;
    }
    if (headEnd == std::string::npos)
        return;
    std::string body = "ok";
    std::string type = "text/plain";
    if (request.rfind("POST ", 0) == 0) {
        std::lock_guard guard(m_lock);
        // Later POSTs are answered too but do not replace the first body.
        if (!m_post)
            m_post = request.substr(headEnd + 4, contentLength);
        m_posted.notify_all();
    } else {
        body = m_page;
        type = "text/html; charset=utf-8";
    }
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
}

std::optional<std::string> LoopbackWebServer::WaitForPost(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    m_posted.wait_for(lock, timeout, [this] { return m_post.has_value(); });
    // The optional tells an empty body from a time-out, and the body stays available to later
    // calls.
    return m_post;
}

} // namespace pb::test
