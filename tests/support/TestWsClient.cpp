/*
 * Drives one TLS session with the server and turns its byte stream into an upgrade reply,
 * WebSocket frames or raw bytes. Connect opens the socket and does the handshake, Upgrade then
 * sends the HTTP request, and the frame calls work on what follows. The readers share m_buffer,
 * which Fill tops up with one SSL_read at a time; bytes beyond what a call needs stay there for
 * the next one. m_ended tells a session that is over from one that was merely silent until the
 * time-out.
 */
#include "TestWsClient.h"

#include "core/Base64.h"
#include "server/WebSocketFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace pb::test {

TestWsClient::TestWsClient(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
    // OpenSSL writes to the socket with write(2): a server that has closed must make a send fail
    // with EPIPE, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

TestWsClient::~TestWsClient()
{
    Close();
}

void TestWsClient::Close()
{
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
    // socket needs its own close below. Each handle is reset once freed, which makes a second
    // Close, as from the destructor, do nothing.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

void TestWsClient::SetTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
    // Before Connect there is no socket to set: the value is kept, and Connect applies it through
    // this same method.
    if (m_socket < 0)
        return;
    timeval tv {};
    // Split into whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000 us. The
    // time-out must be above zero, since a zero timeval means no limit.
    tv.tv_sec = m_timeout.count() / 1000;
    tv.tv_usec = static_cast<suseconds_t>((m_timeout.count() % 1000) * 1000);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool TestWsClient::Connect(int port, const std::string& host)
{
    // Lets one client connect again. A failure further down returns with the socket or TLS objects
    // still held; the next Close frees them.
    Close();
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;
    SetTimeout(m_timeout);
    // The port stays 0, so the system picks a free one and just the address is fixed.
    if (!m_source.empty()) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, m_source.c_str(), &from.sin_addr);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    const int one = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect, because the TCP handshake settles the window scale from the buffer size.
    if (m_receiveBuffer > 0)
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    m_context = SSL_CTX_new(TLS_client_method());
    // The tests talk to their own server with a throw-away certificate.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_socket);
    SSL_set_tlsext_host_name(m_ssl, "localhost");
    // Close keeps the unread bytes and the end flag of the previous session, so they are dropped
    // here, before anything can be read from the new one.
    m_buffer.clear();
    m_ended = false;
    if (SSL_connect(m_ssl) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool TestWsClient::SendRaw(std::string_view bytes)
{
    if (!m_ssl)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) {
            // OpenSSL's error queue belongs to the thread, not to the session: an entry left here
            // could make a later SSL_get_error report the wrong cause.
            ERR_clear_error();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string TestWsClient::Upgrade(const std::string& path, const std::string& extraHeaders)
{
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    const std::string key = EncodeBase64(std::string_view(reinterpret_cast<char*>(nonce), sizeof nonce));
    const std::string request = "GET " + path
        + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: "
        + key + "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
    if (!SendRaw(request))
        return {};
    for (;;) {
        const size_t end = m_buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The head keeps its closing blank line. Whatever came in the same read, such as a
            // first frame, stays in m_buffer for ReadFrame.
            std::string head = m_buffer.substr(0, end + 4);
            m_buffer.erase(0, end + 4);
            return head;
        }
        if (!Fill())
            return {};
    }
}

bool TestWsClient::SendFrame(uint8_t opcode, std::string_view payload, bool fin)
{
    // The protocol requires frames from a client to be masked, with a fresh random mask for each.
    std::array<uint8_t, 4> mask {};
    RAND_bytes(mask.data(), 4);
    return SendRaw(EncodeWebSocketFrame(opcode, fin, payload, &mask));
}

bool TestWsClient::Fill()
{
    if (!m_ssl || m_ended)
        return false;
    char chunk[16384];
    const int n = SSL_read(m_ssl, chunk, sizeof chunk);
    if (n > 0) {
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // The code must be taken before the queue is cleared. A time-out gives a retry code, or EAGAIN
    // with SSL_ERROR_SYSCALL; neither sets m_ended, so a later call can read on.
    const int code = SSL_get_error(m_ssl, n);
    ERR_clear_error();
    // A clean end (close_notify or EOF) ends the session; a time-out leaves it as it is.
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK)
        || code == SSL_ERROR_SSL)
        m_ended = true;
    return false;
}

std::optional<TestWsClient::Frame> TestWsClient::ReadFrame()
{
    for (;;) {
        TWsFrameHeader header;
        const WsDecodeStatus status = DecodeWebSocketFrameHeader(m_buffer, header, false, uint64_t { 1 } << 40);
        if (status == WsDecodeStatus::Malformed || status == WsDecodeStatus::TooLarge)
            return std::nullopt;
        // A complete header is not yet a complete frame: with a header of 2 bytes and a payload of
        // 5, nothing is taken until 7 bytes are there. After a time-out the partial frame stays in
        // m_buffer, and the next call resumes it.
        if (status == WsDecodeStatus::Complete && m_buffer.size() >= header.headerLength + header.payloadLength) {
            Frame frame { header.opcode, header.fin, m_buffer.substr(header.headerLength, header.payloadLength) };
            m_buffer.erase(0, header.headerLength + header.payloadLength);
            return frame;
        }
        if (!Fill())
            return std::nullopt;
    }
}

std::optional<TWsFrameHeader> TestWsClient::ReadFrameInParts(
    const std::function<void(std::string_view part, uint64_t offset)>& sink)
{
    TWsFrameHeader header;
    for (;;) {
        const WsDecodeStatus status = DecodeWebSocketFrameHeader(m_buffer, header, false, uint64_t { 1 } << 40);
        if (status == WsDecodeStatus::Malformed || status == WsDecodeStatus::TooLarge)
            return std::nullopt;
        if (status == WsDecodeStatus::Complete)
            break;
        if (!Fill())
            return std::nullopt;
    }
    // From here m_buffer starts with payload. If the read then fails midway, the head is already
    // gone, so the next frame's start can no longer be found.
    m_buffer.erase(0, header.headerLength);
    uint64_t done = 0;
    while (done < header.payloadLength) {
        if (m_buffer.empty() && !Fill())
            return std::nullopt;
        // Stops at the end of this frame: with 10 bytes to go and 16 in m_buffer it takes 10 and
        // leaves 6 for the next frame.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_buffer.size(), header.payloadLength - done));
        // The view points into m_buffer and ends with the erase below, so sink must copy what it
        // wants to keep.
        sink(std::string_view(m_buffer).substr(0, take), done);
        m_buffer.erase(0, take);
        done += take;
    }
    return header;
}

std::optional<std::string> TestWsClient::ReadText()
{
    auto frame = ReadFrame();
    // A frame of another kind is already consumed and is lost to the caller.
    if (!frame || frame->opcode != wsText)
        return std::nullopt;
    return frame->payload;
}

std::string TestWsClient::ReadRaw(size_t count)
{
    while (m_buffer.size() < count && Fill()) { }
    const size_t take = std::min(count, m_buffer.size());
    std::string out = m_buffer.substr(0, take);
    m_buffer.erase(0, take);
    return out;
}

std::string TestWsClient::ReadUntilClosed(bool& closed)
{
    while (Fill()) { }
    // Fill returns false on a time-out too, so the flag is what tells the two apart.
    closed = m_ended;
    std::string out = std::move(m_buffer);
    m_buffer.clear();
    return out;
}

} // namespace pb::test
