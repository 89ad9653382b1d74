#include "server/ServerThread.h"

#include "core/AppUtils.h"

#include "core/Base64.h"
#include "server/HttpRequestParser.h"
#include "server/WebSocketFrame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBindDefaultFailed = "Failed to bind socket to the default port. Try binding to another one.";
constexpr const char* kBindAnyFailed = "Failed to bind socket to any port";
constexpr const char* kListenFailed = "Failed to bind socket to the port";
constexpr int kAcceptTimeoutMs = 100;
constexpr auto kIdleSleep = std::chrono::milliseconds(50);
constexpr int kReceiveTimeoutMs = 500;
constexpr int kLingerPollMs = 200;
constexpr size_t kIoChunk = 16 * 1024;
constexpr size_t kReceiveChunk = 256 * 1024;
constexpr size_t kSendSlice = 64 * 1024;
// Text messages are held in memory until complete; binary ones go to the upload file.
constexpr uint64_t kMaxTextMessage = 64ull * 1024 * 1024;
constexpr uint64_t kMaxFramePayload = uint64_t {1} << 62;

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string PercentEncode(std::string_view text)
{
    // RFC 3986 section 2.3 unreserved characters stay as they are.
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

} // namespace

bool IsLoopbackPeer(const sockaddr_storage& peer)
{
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::optional<std::pair<std::string, int>> ParseInstanceRegistration(std::string_view path)
{
    const std::string_view prefix = kRegistrationPath;
    if (path.find(prefix) == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    const size_t amp = rest.find('&');
    if (amp == std::string_view::npos)
        return std::nullopt;
    const std::string_view userItem = rest.substr(0, amp);
    std::string_view portItem = rest.substr(amp + 1);
    portItem = portItem.substr(0, portItem.find('&'));
    if (userItem.size() < 5 || portItem.size() <= 5)
        return std::nullopt;
    auto user = PercentDecode(userItem.substr(5));
    const std::string_view portText = portItem.substr(5);
    const std::optional<int> port = ParseDecimal(portText);
    if (!user || !port)
        return std::nullopt;
    return std::make_pair(std::move(*user), *port);
}

std::string RegistrationTarget(const std::string& user, int port)
{
    return std::string(kRegistrationPath) + "user=" + PercentEncode(user) + "&port=" + std::to_string(port);
}

std::string ComputeWebSocketAccept(std::string_view key)
{
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// ---- connection thread ------------------------------------------------------------------------

THTTPSServerThread::THTTPSServerThread(THTTPSServerListeningThread& listener, int socket, const sockaddr_storage& peer)
    : m_listener(listener), m_gui(listener.m_gui), m_socket(socket), m_peer(peer), m_sendTimeout(listener.m_sendTimeout)
{
    try {
        m_uploadPath = TempFolder() + GetUniqueFileName("");
        m_upload = std::make_unique<TFileStream>(m_uploadPath, O_RDWR | O_CREAT | O_EXCL, 0600);
    } catch (...) {
        ::close(m_socket);
        m_socket = -1;
        throw;
    }
}

THTTPSServerThread::~THTTPSServerThread()
{
    Join();
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_upload) {
        m_upload.reset();
        ::unlink(m_uploadPath.c_str());
    }
}

void THTTPSServerThread::Start()
{
    m_thread = std::make_unique<TThread>([this] { Run(); }, THTTPSServerListeningThread::kStackSize);
}

void THTTPSServerThread::Join()
{
    if (m_thread)
        m_thread->Join();
}

void THTTPSServerThread::SetMessageEvents(TextEvent onText, BinaryEvent onBinary, EndEvent onEnd)
{
    m_onText = std::move(onText);
    m_onBinary = std::move(onBinary);
    m_onEnd = std::move(onEnd);
}

void THTTPSServerThread::SendText(std::string_view text)
{
    SendFrame(wsText, text);
}

void THTTPSServerThread::SendBinary(std::string_view bytes)
{
    SendFrame(wsBinary, bytes);
}

void THTTPSServerThread::CallGui(const std::function<void()>& fn)
{
    m_gui.Invoke(fn);
}

void THTTPSServerThread::ReportStatus(uint8_t status)
{
    try {
        m_listener.ReportStatus(status);
    } catch (...) {
        // A failing status receiver must not end the connection.
    }
}

void THTTPSServerThread::Run()
{
    bool graceful = false;
    try {
        m_ssl = SSL_new(m_listener.m_context);
        if (!m_ssl)
            throw std::runtime_error("SSL_new failed");
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(m_ssl);

        // Not zero-filled: an idle connection keeps only the pages it has received into.
        const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveChunk);
        // A peer gets the linger time for its handshake and request head, and again to answer our
        // close frame; one that goes silent in either never holds its thread for good.
        const auto started = Clock::now();
        std::optional<Clock::time_point> closeSeen;
        const auto overdue = [&] {
            const auto now = Clock::now();
            if (m_phase == Phase::Http && now - started > m_listener.m_lingerTimeout)
                return true;
            bool closeSent = false;
            {
                std::lock_guard guard(m_sendLock);
                closeSent = m_closeSent;
            }
            if (closeSent && !closeSeen)
                closeSeen = now;
            return closeSeen && now - *closeSeen > m_listener.m_lingerTimeout;
        };
        while (!m_terminated && !m_broken) {
            // Receives first and waits only when nothing is there, so that a busy socket costs
            // one call per chunk.
            const ssize_t got = ::recv(m_socket, buffer.get(), kReceiveChunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p {m_socket, POLLIN, 0};
                ::poll(&p, 1, kReceiveTimeoutMs);
                if (overdue())
                    break;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;  // the peer closed or reset
            if (!FeedTls(buffer.get(), static_cast<size_t>(got)))
                break;
            try {
                ProcessPlaintext();
            } catch (...) {
                // A failure in one event ends that event only; the connection stays open.
            }
            if (m_tlsClosedByPeer)
                break;
            if (m_phase == Phase::Closing) {
                graceful = true;
                break;
            }
        }
    } catch (...) {
    }
    try {
        if (graceful && !m_terminated && !m_broken)
            CloseGracefully();
    } catch (...) {
    }
    {
        std::lock_guard guard(m_sendLock);
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        m_upgraded = false;
        ::close(m_socket);
        m_socket = -1;
    }
    try {
        if (m_onEnd)
            CallGui(m_onEnd);
    } catch (...) {
    }
    m_upload.reset();
    ::unlink(m_uploadPath.c_str());
    m_finished = true;
}

bool THTTPSServerThread::FeedTls(const char* data, size_t size)
{
    unsigned long error = 0;
    bool failed = false;
    {
        std::lock_guard guard(m_sendLock);
        BIO_write(SSL_get_rbio(m_ssl), data, static_cast<int>(size));
        char plain[kIoChunk];
        for (;;) {
            const int n = SSL_read(m_ssl, plain, sizeof plain);
            if (n > 0) {
                m_plain.append(plain, static_cast<size_t>(n));
                continue;
            }
            const int code = SSL_get_error(m_ssl, n);
            if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
                break;
            if (code == SSL_ERROR_ZERO_RETURN) {
                // The peer's close_notify: what it sent before still counts, then the session ends.
                m_tlsClosedByPeer = true;
                break;
            }
            error = ERR_peek_last_error();
            ERR_clear_error();
            failed = true;
            break;
        }
        FlushLocked();
    }
    if (failed) {
        const int reason = ERR_GET_REASON(error);
        // Alerts received from the peer are reported with reasons 1000 + alert number.
        const bool remote = reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256;
        char text[160];
        std::snprintf(text, sizeof text, "[ERROR] SSL Error. Code: %d, IsFatal: %s, Remote: %s", reason, TrueFalse(true),
                      TrueFalse(remote));
        try {
            m_listener.ReportError(text);
        } catch (...) {
        }
        return false;
    }
    return true;
}

void THTTPSServerThread::ProcessPlaintext()
{
    if (m_phase == Phase::Http && !m_plain.empty()) {
        THttpRequest request;
        const HttpParseStatus status = ParseHttpRequestHead(m_plain, request);
        if (status == HttpParseStatus::Incomplete)
            return;
        if (status != HttpParseStatus::Complete) {
            m_phase = Phase::Closing;
            return;
        }
        m_plain.erase(0, request.headLength);
        m_path = GetURLPath(request.target);
        m_origin = RequestOrigin(request);
        if (m_path.find(kRegistrationPath) != std::string::npos && IsLoopbackPeer(m_peer)) {
            if (const auto entry = ParseInstanceRegistration(m_path))
                m_listener.AddInstance(entry->first, entry->second);
        }
        if (m_origin.empty()) {
            // No answer at all: the socket is closed gracefully.
            m_phase = Phase::Closing;
            return;
        }
        // RFC 6455 section 4.2.1: what makes a request an opening handshake.
        const std::string* key = request.Find("Sec-WebSocket-Key");
        const std::string* version = request.Find("Sec-WebSocket-Version");
        const auto decodedKey = key ? DecodeBase64(*key) : std::nullopt;
        const bool upgrade = request.method == "GET" && request.version == "HTTP/1.1" &&
                             request.HasToken("Upgrade", "websocket") && request.HasToken("Connection", "Upgrade") &&
                             decodedKey && decodedKey->size() == 16 && version && *version == "13";
        {
            std::lock_guard guard(m_sendLock);
            if (!upgrade) {
                SendPlainHttpLocked("HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n");
            } else {
                SendPlainHttpLocked("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: " + ComputeWebSocketAccept(*key) + "\r\n\r\n");
                m_upgraded = true;
            }
        }
        if (!upgrade) {
            m_phase = Phase::Closing;
            return;
        }
        m_phase = Phase::WebSocket;
        bool accepted = false;
        try {
            CallGui([&] {
                accepted = m_listener.m_onClientConnect ? m_listener.m_onClientConnect(m_origin, *this) : false;
            });
            if (accepted)
                m_eventsAttached = true;
            else
                SendFrame(wsClose, WebSocketClosePayload(wsCloseForbidden));
        } catch (...) {
            // The upgrade is then neither confirmed nor refused; frames still get their protocol
            // answers, messages reach no one.
        }
    }
    if (m_phase == Phase::WebSocket)
        ProcessFrames();
}

void THTTPSServerThread::ProcessFrames()
{
    size_t pos = 0;
    const auto failConnection = [&](uint16_t code) {
        SendFrame(wsClose, WebSocketClosePayload(code));
        m_phase = Phase::Closing;
    };
    while (m_phase == Phase::WebSocket) {
        if (!m_haveFrame) {
            TWsFrameHeader header;
            const WsDecodeStatus status =
                DecodeWebSocketFrameHeader(std::string_view(m_plain).substr(pos), header, true, kMaxFramePayload);
            if (status == WsDecodeStatus::Incomplete)
                break;
            if (status != WsDecodeStatus::Complete) {
                failConnection(status == WsDecodeStatus::TooLarge ? wsCloseTooBig : wsCloseProtocolError);
                break;
            }
            const bool control = (header.opcode & 0x08) != 0;
            if (!control) {
                // RFC 6455 section 5.4: continuations only inside a message, new messages only outside.
                if ((header.opcode == wsContinuation) != (m_messageOpcode != 0)) {
                    failConnection(wsCloseProtocolError);
                    break;
                }
                if (header.opcode != wsContinuation)
                    m_messageOpcode = header.opcode;
                if (m_messageOpcode == wsText && m_textMessage.size() + header.payloadLength > kMaxTextMessage) {
                    failConnection(wsCloseTooBig);
                    break;
                }
                // Only a page with a dispatcher uploads; the informational answers take nothing.
                if (m_messageOpcode == wsBinary && m_onBinary)
                    ReportStatus(ssReceiving);
            }
            pos += header.headerLength;
            m_haveFrame = true;
            m_frameOpcode = header.opcode;
            m_frameFin = header.fin;
            m_frameMask = header.mask;
            m_frameRemaining = header.payloadLength;
            m_frameOffset = 0;
            m_controlPayload.clear();
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_frameRemaining, m_plain.size() - pos));
        if (take > 0) {
            char* data = m_plain.data() + pos;
            MaskWebSocketPayload(data, take, m_frameMask, m_frameOffset);
            if ((m_frameOpcode & 0x08) != 0)
                m_controlPayload.append(data, take);
            else if (m_messageOpcode == wsText && m_onText)
                m_textMessage.append(data, take);
            else if (m_onBinary && m_upload) {
                try {
                    m_upload->WriteBuffer(data, static_cast<int64_t>(take));
                } catch (const std::exception&) {
                    // A full disk or a size limit: the message cannot be had whole, and the
                    // stream cannot go on without it (RFC 6455 section 7.4.1, 1011).
                    failConnection(wsCloseInternalError);
                    break;
                }
            }
            pos += take;
            m_frameRemaining -= take;
            m_frameOffset += take;
        }
        if (m_frameRemaining != 0)
            break;
        m_haveFrame = false;
        HandleFrameEnd();
    }
    m_plain.erase(0, pos);
}

void THTTPSServerThread::HandleFrameEnd()
{
    switch (m_frameOpcode) {
    case wsPing:
        SendFrame(wsPong, m_controlPayload);
        return;
    case wsPong:
        return;
    case wsClose: {
        // RFC 6455 section 5.5.1: answer with a close frame (echoing the code) unless one was sent;
        // then the server closes the TCP connection first.
        SendFrame(wsClose, m_controlPayload.size() >= 2 ? std::string_view(m_controlPayload).substr(0, 2) : std::string_view());
        m_phase = Phase::Closing;
        return;
    }
    default:
        break;
    }
    if (!m_frameFin)
        return;
    const uint8_t opcode = m_messageOpcode;
    m_messageOpcode = 0;
    if (opcode == wsText) {
        std::string text = std::move(m_textMessage);
        m_textMessage.clear();
        if (m_eventsAttached && !text.empty() && m_onText) {
            try {
                CallGui([&] { m_onText(text); });
            } catch (...) {
                // A malformed message or a failing handler: dropped, the connection stays open.
            }
        }
    } else if (opcode == wsBinary) {
        DeliverBinary();
    }
}

void THTTPSServerThread::DeliverBinary()
{
    if (!m_onBinary || !m_upload)
        return;
    try {
        m_upload->SetPosition(0);
        if (m_upload->Size() != 0 && m_onBinary)
            CallGui([&] { m_onBinary(*m_upload); });
    } catch (...) {
    }
    try {
        m_upload->SetSize(0);
        m_upload->SetPosition(0);
    } catch (...) {
    }
    ReportStatus(ssRunning);
}

void THTTPSServerThread::SendFrame(uint8_t opcode, std::string_view payload)
{
    std::lock_guard guard(m_sendLock);
    if (!m_ssl || !m_upgraded || m_closeSent || m_broken)
        return;
    if (opcode == wsClose)
        m_closeSent = true;
    const std::string frame = EncodeWebSocketFrame(opcode, true, payload);
    for (size_t done = 0; done < frame.size() && !m_broken;) {
        const size_t slice = std::min(kSendSlice, frame.size() - done);
        if (SSL_write(m_ssl, frame.data() + done, static_cast<int>(slice)) <= 0) {
            ERR_clear_error();
            m_broken = true;
            ::shutdown(m_socket, SHUT_RDWR);
            return;
        }
        done += slice;
        FlushLocked();
    }
}

void THTTPSServerThread::SendPlainHttpLocked(std::string_view response)
{
    if (SSL_write(m_ssl, response.data(), static_cast<int>(response.size())) <= 0) {
        ERR_clear_error();
        m_broken = true;
        return;
    }
    FlushLocked();
}

void THTTPSServerThread::FlushLocked()
{
    BIO* out = SSL_get_wbio(m_ssl);
    char buffer[kIoChunk];
    for (;;) {
        const int n = BIO_read(out, buffer, sizeof buffer);
        if (n <= 0)
            return;
        if (m_broken)
            continue;  // drop what cannot be sent any more
        if (!SendRawLocked(buffer, static_cast<size_t>(n))) {
            m_broken = true;
            ::shutdown(m_socket, SHUT_RDWR);
        }
    }
}

bool THTTPSServerThread::SendRawLocked(const char* data, size_t size)
{
    auto deadline = Clock::now() + m_sendTimeout;
    while (size > 0) {
        const ssize_t sent = ::send(m_socket, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            deadline = Clock::now() + m_sendTimeout;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;  // no progress for the whole send time-out
            pollfd p {m_socket, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            continue;
        }
        return false;
    }
    return true;
}

void THTTPSServerThread::CloseGracefully()
{
    {
        std::lock_guard guard(m_sendLock);
        if (m_ssl && SSL_is_init_finished(m_ssl)) {
            SSL_shutdown(m_ssl);
            ERR_clear_error();
            FlushLocked();
        }
        m_upgraded = false;
    }
    ::shutdown(m_socket, SHUT_WR);
    const auto deadline = Clock::now() + m_listener.m_lingerTimeout;
    char buffer[kIoChunk];
    while (!m_terminated && Clock::now() < deadline) {
        pollfd p {m_socket, POLLIN, 0};
        if (::poll(&p, 1, kLingerPollMs) <= 0)
            continue;
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
    }
}

// ---- listening thread -------------------------------------------------------------------------

THTTPSServerListeningThread::THTTPSServerListeningThread(int port, GuiExecutor& gui)
    : m_requestedPort(port), m_gui(gui), m_user(GetCurrentUserName())
{
}

THTTPSServerListeningThread::~THTTPSServerListeningThread()
{
    Stop();
    if (m_context)
        SSL_CTX_free(m_context);
}

void THTTPSServerListeningThread::SetCertificate(const TCertificateWithKey& certificate, const std::vector<X509*>& chain)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        throw std::runtime_error(TakeOpenSslError("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    bool ok = SSL_CTX_use_certificate(context, certificate.certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context, certificate.key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
    for (X509* extra : chain)
        ok = ok && SSL_CTX_add1_chain_cert(context, extra) == 1;
    ok = ok && ApplyServerTlsPolicy(context);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error(TakeOpenSslError("the server certificate was refused"));
    }
    if (m_context)
        SSL_CTX_free(m_context);
    m_context = context;
}

void THTTPSServerListeningThread::Start()
{
    if (!m_context)
        throw std::logic_error("the server has no certificate");
    if (m_thread)
        return;
    m_thread = std::make_unique<TThread>([this] { Run(); }, kStackSize);
}

void THTTPSServerListeningThread::Stop()
{
    m_terminated = true;
    if (m_thread)
        m_thread->Join();
    {
        std::shared_lock guard(m_listLock);
        for (auto& connection : m_connections)
            connection->Terminate();
    }
    Reap(true);
}

void THTTPSServerListeningThread::Reap(bool all)
{
    std::vector<std::unique_ptr<THTTPSServerThread>> done;
    {
        std::unique_lock guard(m_listLock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->Finished()) {
                done.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: a connection being stopped still hands its end event to the GUI
    // thread, which may be reading the list meanwhile.
    done.clear();
}

void THTTPSServerListeningThread::RemoveUploadFiles() const
{
    std::shared_lock guard(m_listLock);
    for (const auto& connection : m_connections)
        ::unlink(connection->UploadFilePath().c_str());
}

size_t THTTPSServerListeningThread::ConnectionCount() const
{
    std::shared_lock guard(m_listLock);
    return m_connections.size();
}

void THTTPSServerListeningThread::AddInstance(const std::string& user, int port)
{
    if (port < 1 || port > 65535)
        return;
    std::lock_guard guard(m_instanceLock);
    for (auto& entry : m_instances) {
        if (entry.first == user) {
            entry.second = port;
            return;
        }
    }
    // One entry per user of the machine; a bound keeps registrations from growing it without end.
    if (m_instances.size() < kMaxInstances)
        m_instances.emplace_back(user, port);
}

Json THTTPSServerListeningThread::GetInstancesJSON() const
{
    Json list = Json::array();
    {
        std::lock_guard guard(m_instanceLock);
        for (const auto& [user, port] : m_instances)
            list.push_back(Json {{"user", user}, {"port", port}});
    }
    return Json {{"instances", std::move(list)}};
}

void THTTPSServerListeningThread::ReportStatus(uint8_t status)
{
    if (m_onStatus)
        m_gui.Invoke([&] { m_onStatus(status); });
}

void THTTPSServerListeningThread::ReportError(const std::string& text)
{
    if (m_onError && !text.empty())
        m_gui.Invoke([&] { m_onError(text); });
}

bool THTTPSServerListeningThread::Bind(int port)
{
    // All local addresses: IPv6 with IPv4-mapped addresses where the system has IPv6, IPv4 alone
    // otherwise. SO_REUSEADDR only lets a restart bind over connections in TIME_WAIT; SO_REUSEPORT
    // is never set, so a second instance cannot share the port.
    const int one = 1;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int zero = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_socket = fd;
            return true;
        }
        const bool noIpv6 = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
        ::close(fd);
        if (!noIpv6)
            return false;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        m_socket = fd;
        return true;
    }
    ::close(fd);
    return false;
}

void THTTPSServerListeningThread::RegisterWithMainInstance()
{
    if (!m_register)
        return;
    try {
        m_register("https://localhost:" + std::to_string(m_requestedPort) + RegistrationTarget(m_user, m_boundPort));
    } catch (...) {
        // The main instance may not be up yet; the next pass tries again.
    }
}

void THTTPSServerListeningThread::Run()
{
    ReportStatus(ssWaiting);
    bool fellBack = false;
    if (!Bind(m_requestedPort)) {
        ReportError(kBindDefaultFailed);
        if (!Bind(0)) {
            ReportError(kBindAnyFailed);
            m_terminated = true;
            return;
        }
        fellBack = true;
    }
    if (::listen(m_socket, SOMAXCONN) != 0) {
        ReportError(kListenFailed);
        ::close(m_socket);
        m_socket = -1;
        m_terminated = true;
        return;
    }
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    if (!fellBack) {
        m_mainInstance = true;
        AddInstance(m_user, m_boundPort);
    }
    m_listening = true;
    ReportStatus(ssRunning);

    while (!m_terminated) {
        if (fellBack)
            RegisterWithMainInstance();
        Reap(false);
        pollfd p {m_socket, POLLIN, 0};
        if (::poll(&p, 1, kAcceptTimeoutMs) <= 0) {
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors the connection stays queued and poll reports it at once: wait.
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        // Replies are small frames written one after another (a data reply, then the last reply);
        // with Nagle's algorithm the second waits for the peer's delayed ACK, about 40 ms.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            auto connection = std::make_unique<THTTPSServerThread>(*this, fd, peer);
            connection->Start();
            std::unique_lock guard(m_listLock);
            m_connections.push_back(std::move(connection));
        } catch (...) {
            // No upload file or no thread for this socket: it is closed with its connection object.
        }
    }
    ::close(m_socket);
    m_socket = -1;
}

} // namespace pb
