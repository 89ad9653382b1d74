#include "server/ServerThread.h"

#include "core/AppUtils.h"

#include "server/HttpRequestParser.h"
#include "server/TlsPolicy.h"
#include "server/WebSocketFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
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
constexpr size_t kIoChunk = 16 * 1024;
constexpr size_t kReceiveChunk = 256 * 1024;
constexpr size_t kSendSlice = 64 * 1024;

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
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
        const int hi = HexDigitValue(text[i + 1]);
        const int lo = HexDigitValue(text[i + 2]);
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
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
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

// ---- connection thread ------------------------------------------------------------------------

namespace {

std::string PeerKey(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    return text;
}

std::unique_ptr<TUploadFile> MakeUploadFile(THTTPSServerListeningThread& listener, int socket)
{
    try {
        return std::make_unique<TUploadFile>(
            listener.Limits().uploadReserve, UploadFolder(), listener.Limits().uploadFreeSpace);
    } catch (...) {
        ::close(socket);
        throw;
    }
}

} // namespace

THTTPSServerThread::THTTPSServerThread(THTTPSServerListeningThread& listener, int socket, const sockaddr_storage& peer)
    : m_listener(listener)
    , m_gui(listener.m_gui)
    , m_socket(socket)
    , m_peer(peer)
    , m_peerKey(PeerKey(peer))
    , m_session(*this)
    , m_upload(MakeUploadFile(listener, socket))
    , m_uploadPath(m_upload->Path())
{
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        const int error = errno;
        ::close(m_socket);
        m_socket = -1;
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
}

THTTPSServerThread::~THTTPSServerThread()
{
    Join();
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_wake >= 0)
        ::close(m_wake);
}

void THTTPSServerThread::Start()
{
    m_thread = std::make_unique<TThread>([this] { Run(); }, THTTPSServerListeningThread::kStackSize);
}

void THTTPSServerThread::Terminate()
{
    m_terminated = true;
    Wake();
}

void THTTPSServerThread::Join()
{
    if (m_thread)
        m_thread->Join();
}

void THTTPSServerThread::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void THTTPSServerThread::SetMessageEvents(TextEvent onText, BinaryEvent onBinary, EndEvent onEnd)
{
    m_onText = std::move(onText);
    m_onBinary = std::move(onBinary);
    m_onEnd = std::move(onEnd);
}

void THTTPSServerThread::SendText(std::string_view text)
{
    QueueFrame(wsText, text);
}

void THTTPSServerThread::SendBinary(std::string_view bytes)
{
    QueueFrame(wsBinary, bytes);
}

void THTTPSServerThread::QueueFrame(uint8_t opcode, std::string_view payload)
{
    {
        std::lock_guard guard(m_sendLock);
        if (!m_ssl || !m_upgraded || m_closeSent || m_broken)
            return;
        if (opcode == wsClose)
            m_closeSent = true;
        const std::string frame = EncodeWebSocketFrame(opcode, true, payload);
        for (size_t done = 0; done < frame.size();) {
            const size_t slice = std::min(kSendSlice, frame.size() - done);
            // Into a memory BIO: SSL_write takes everything or fails for good.
            if (SSL_write(m_ssl, frame.data() + done, static_cast<int>(slice)) <= 0) {
                ERR_clear_error();
                m_broken = true;
                break;
            }
            done += slice;
            MoveOutputLocked();
        }
    }
    Flush();
}

void THTTPSServerThread::MoveOutputLocked()
{
    BIO* out = SSL_get_wbio(m_ssl);
    char* data = nullptr;
    const long pending = BIO_get_mem_data(out, &data);
    if (pending <= 0)
        return;
    const auto size = static_cast<size_t>(pending);
    {
        // Under the send lock, so that records join the queue in the order OpenSSL made them.
        std::lock_guard queueGuard(m_queueLock);
        if (m_broken) {
            // Nothing goes out any more.
        } else if (m_queuedBytes + size > m_listener.m_limits.queueLimit) {
            // The peer does not read: the connection goes, not the memory.
            m_broken = true;
        } else {
            m_queue.emplace_back(data, size);
            m_queuedBytes += size;
        }
    }
    (void)BIO_reset(out);
}

void THTTPSServerThread::Flush()
{
    // The usual case: the socket takes the bytes at once and nothing waits. The rest is the
    // connection thread's, which also ends a broken connection.
    Drain();
    if (m_queuedBytes != 0 || m_broken)
        Wake();
}

bool THTTPSServerThread::Drain()
{
    bool progress = false;
    std::lock_guard queueGuard(m_queueLock);
    while (!m_queue.empty() && !m_broken) {
        const std::string& front = m_queue.front();
        const ssize_t sent
            = ::send(m_socket, front.data() + m_queueOffset, front.size() - m_queueOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent <= 0) {
            m_broken = true;
            break;
        }
        progress = true;
        m_sentBytes += static_cast<uint64_t>(sent);
        m_queueOffset += static_cast<size_t>(sent);
        m_queuedBytes -= static_cast<uint64_t>(sent);
        if (m_queueOffset == front.size()) {
            m_queue.pop_front();
            m_queueOffset = 0;
        }
    }
    return progress;
}

void THTTPSServerThread::PostStatus(uint8_t status)
{
    try {
        m_listener.PostStatus(status);
    } catch (...) {
        // A failing status receiver must not end the connection.
    }
}

void THTTPSServerThread::LeaveHalfOpen()
{
    if (m_halfOpen) {
        m_halfOpen = false;
        m_listener.LeaveHalfOpen(m_peerKey);
    }
}

void THTTPSServerThread::Run()
{
    try {
        Serve();
    } catch (...) {
    }
    LeaveHalfOpen();
    {
        std::lock_guard guard(m_sendLock);
        std::lock_guard queueGuard(m_queueLock);
        m_broken = true; // from here on every send is dropped
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        m_upgraded = false;
        m_queue.clear();
        m_queuedBytes = 0;
        ::close(m_socket);
        m_socket = -1;
    }
    try {
        if (m_onEnd)
            m_gui.Invoke(m_onEnd);
    } catch (...) {
    }
    m_upload.reset();
    m_finished = true;
}

void THTTPSServerThread::Serve()
{
    {
        std::lock_guard guard(m_sendLock);
        m_ssl = SSL_new(m_listener.m_context);
        if (!m_ssl)
            return;
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(m_ssl);
    }
    const auto& limits = m_listener.m_limits;
    // Not zero-filled: an idle connection keeps only the pages it has received into.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveChunk);
    const auto started = Clock::now();
    // Ending: the protocol is done; what is queued still goes out, then the socket is closed (at
    // once, or after the peer's end when the close is graceful), within the close time-out.
    enum class Ending { None, Close, Graceful } ending = Ending::None;
    Clock::time_point endBy {};
    bool writeShut = false;
    std::chrono::milliseconds stalled { 0 };
    bool idleCloseSent = false;

    while (!m_terminated && !m_broken) {
        const auto now = Clock::now();
        const auto state = m_session.CurrentState();
        if (ending == Ending::None) {
            if (m_tlsClosedByPeer || state == TWebSocketSession::State::Closed) {
                ending = Ending::Close;
                endBy = now + limits.closeTimeout;
            } else if (state == TWebSocketSession::State::Linger) {
                std::lock_guard guard(m_sendLock);
                if (SSL_is_init_finished(m_ssl)) {
                    SSL_shutdown(m_ssl);
                    ERR_clear_error();
                    MoveOutputLocked();
                }
                m_upgraded = false;
                ending = Ending::Graceful;
                endBy = now + limits.closeTimeout;
            }
        }
        std::optional<Clock::time_point> deadline;
        const auto sooner = [&](Clock::time_point t) {
            if (!deadline || t < *deadline)
                deadline = t;
        };
        if (ending != Ending::None) {
            if (m_queuedBytes == 0) {
                if (ending == Ending::Close)
                    return;
                if (!writeShut) {
                    ::shutdown(m_socket, SHUT_WR);
                    writeShut = true;
                }
            }
            if (now >= endBy)
                return;
            sooner(endBy);
        } else {
            if (m_halfOpen) {
                if (now >= started + limits.handshakeTimeout)
                    return;
                sooner(started + limits.handshakeTimeout);
            }
            if (m_closeSentAt) {
                // The peer had its chance to answer our close frame.
                if (now >= *m_closeSentAt + limits.closeTimeout)
                    return;
                sooner(*m_closeSentAt + limits.closeTimeout);
            }
            if (m_informational && !idleCloseSent && state == TWebSocketSession::State::Open) {
                if (now >= m_lastMessage + limits.idleTimeout) {
                    m_session.Close(wsCloseNormal);
                    idleCloseSent = true;
                    continue;
                }
                sooner(m_lastMessage + limits.idleTimeout);
            }
        }
        if (stalled >= limits.sendTimeout)
            return; // the peer has taken nothing for the whole send time-out

        const bool wantWrite = m_queuedBytes != 0;
        if (!wantWrite)
            stalled = std::chrono::milliseconds(0);
        const uint64_t sentBefore = m_sentBytes;
        pollfd fds[2]
            = { { m_socket, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0 }, { m_wake, POLLIN, 0 } };
        int timeout = 1000;
        if (deadline)
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1, 0, 1000));
        if (wantWrite)
            timeout = static_cast<int>(std::min<long long>(timeout, (limits.sendTimeout - stalled).count() + 1));
        const auto polled = Clock::now();
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        if (wantWrite) {
            Drain();
            // Progress by any thread counts (senders drain what the socket takes at once).
            if (m_sentBytes != sentBefore)
                stalled = std::chrono::milliseconds(0);
            else
                stalled += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - polled);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // Up to a few chunks per pass, so that time-outs and the queue are looked at between them
        // even when the peer never stops sending.
        for (int round = 0; round < 4 && !m_broken; ++round) {
            const ssize_t got = ::recv(m_socket, buffer.get(), kReceiveChunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return; // the peer closed or reset
            if (ending != Ending::None)
                continue; // the protocol is over: input is dropped unread
            if (!FeedTls(buffer.get(), static_cast<size_t>(got)))
                return;
            if (m_tlsClosedByPeer || m_session.CurrentState() == TWebSocketSession::State::Closed
                || m_session.CurrentState() == TWebSocketSession::State::Linger)
                break;
        }
    }
}

bool THTTPSServerThread::FeedTls(const char* data, size_t size)
{
    unsigned long error = 0;
    bool failed = false;
    // Decrypted straight into the session's input; the session itself is only touched by this
    // thread.
    std::string& plain = m_session.Input();
    const size_t before = plain.size();
    {
        std::lock_guard guard(m_sendLock);
        BIO_write(SSL_get_rbio(m_ssl), data, static_cast<int>(size));
        char chunk[kIoChunk];
        for (;;) {
            const int n = SSL_read(m_ssl, chunk, sizeof chunk);
            if (n > 0) {
                plain.append(chunk, static_cast<size_t>(n));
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
        MoveOutputLocked();
    }
    Flush();
    // The session runs with the send lock released: its events call into the GUI thread.
    if (plain.size() != before) {
        try {
            m_session.Process();
        } catch (...) {
            // A failure in one event ends that event only; the connection stays open.
        }
    }
    if (failed) {
        const int reason = ERR_GET_REASON(error);
        // Alerts received from the peer are reported with reasons 1000 + alert number.
        const bool remote = reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256;
        char text[160];
        std::snprintf(text, sizeof text, "[ERROR] SSL Error. Code: %d, IsFatal: %s, Remote: %s", reason,
            TrueFalse(true), TrueFalse(remote));
        try {
            m_listener.ReportError(text);
        } catch (...) {
        }
        return false;
    }
    return true;
}

void THTTPSServerThread::OnRequestHead(const THttpRequest& request)
{
    m_path = GetURLPath(request.target);
    m_origin = RequestOrigin(request);
    if (m_path.find(kRegistrationPath) != std::string::npos && IsLoopbackPeer(m_peer)) {
        if (const auto entry = ParseInstanceRegistration(m_path))
            m_listener.AddInstance(entry->first, entry->second);
    }
}

bool THTTPSServerThread::OnUpgrade()
{
    bool accepted = false;
    bool decided = false;
    try {
        m_gui.Invoke(
            [&] { accepted = m_listener.m_onClientConnect ? m_listener.m_onClientConnect(m_origin, *this) : false; });
        decided = true;
    } catch (...) {
        // The upgrade is then neither confirmed nor refused; frames still get their protocol
        // answers, messages reach no one.
    }
    LeaveHalfOpen();
    m_lastMessage = Clock::now();
    m_eventsAttached = decided && accepted;
    // Accepted without a dispatcher: an informational answer ("getClientAppInfo", "getInstances").
    m_informational = !m_onText && !m_onBinary;
    return accepted || !decided;
}

void THTTPSServerThread::OnText(std::string text)
{
    m_lastMessage = Clock::now();
    if (!m_eventsAttached || !m_onText)
        return;
    try {
        m_gui.Invoke([&] { m_onText(text); });
    } catch (...) {
        // A malformed message or a failing handler: dropped, the connection stays open.
    }
}

void THTTPSServerThread::OnBinaryFrame()
{
    // Only a page with a dispatcher uploads; the informational answers take nothing.
    if (m_eventsAttached && m_onBinary) {
        PostStatus(ssReceiving);
        m_statusReported = true;
    }
}

TSinkResult THTTPSServerThread::OnBinaryData(const char* data, size_t size)
{
    if (!m_eventsAttached || !m_onBinary || !m_upload)
        return TSinkResult::Stored;
    try {
        return m_upload->Append(data, size) ? TSinkResult::Stored : TSinkResult::TooBig;
    } catch (const std::exception&) {
        // A full disk or a size limit: the message cannot be had whole, and the stream cannot go
        // on without it (RFC 6455 section 7.4.1, 1011).
        return TSinkResult::Failed;
    }
}

void THTTPSServerThread::OnBinaryEnd()
{
    m_lastMessage = Clock::now();
    if (m_upload && m_upload->Size() != 0 && m_onBinary) {
        try {
            TStream& stream = m_upload->Stream();
            m_gui.Invoke([&] { m_onBinary(stream); });
        } catch (...) {
        }
        try {
            m_upload->Clear();
        } catch (...) {
        }
    }
    if (m_statusReported) {
        m_statusReported = false;
        PostStatus(ssRunning);
    }
}

void THTTPSServerThread::OnMessageAborted()
{
    // The connection is closing: the partial message and its file go at once.
    m_upload.reset();
    if (m_statusReported) {
        m_statusReported = false;
        PostStatus(ssRunning);
    }
}

void THTTPSServerThread::SendHttp(std::string_view response, bool upgraded)
{
    std::unique_lock guard(m_sendLock);
    if (SSL_write(m_ssl, response.data(), static_cast<int>(response.size())) <= 0) {
        ERR_clear_error();
        m_broken = true;
        return;
    }
    if (upgraded)
        m_upgraded = true;
    MoveOutputLocked();
    guard.unlock();
    Flush();
}

void THTTPSServerThread::SendFrame(uint8_t opcode, std::string_view payload)
{
    if (opcode == wsClose && !m_closeSentAt)
        m_closeSentAt = Clock::now();
    QueueFrame(opcode, payload);
}

// ---- listening thread -------------------------------------------------------------------------

THTTPSServerListeningThread::THTTPSServerListeningThread(int port, GuiExecutor& gui)
    : m_requestedPort(port)
    , m_gui(gui)
    , m_user(GetCurrentUserName())
{
}

THTTPSServerListeningThread::~THTTPSServerListeningThread()
{
    Stop();
    if (m_context)
        SSL_CTX_free(m_context);
}

void THTTPSServerListeningThread::SetCertificate(
    const TCertificateWithKey& certificate, const std::vector<X509*>& chain)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        throw std::runtime_error(TakeOpenSslError("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    bool ok = SSL_CTX_use_certificate(context, certificate.certificate.get()) == 1
        && SSL_CTX_use_PrivateKey(context, certificate.key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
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
    // Upload files of processes that died (no one holds their lock); other instances' stay.
    RemoveStaleUploadFiles();
    m_thread = std::make_unique<TThread>([this] { Run(); }, kStackSize);
}

void THTTPSServerListeningThread::Stop()
{
    {
        std::lock_guard guard(m_registrationLock);
        m_terminated = true;
    }
    m_registrationWake.notify_all();
    if (m_thread)
        m_thread->Join();
    if (m_registrationThread)
        m_registrationThread->Join();
    {
        std::shared_lock guard(m_listLock);
        for (auto& connection : m_connections)
            connection->Terminate();
    }
    Reap(true);
}

void THTTPSServerListeningThread::Reap(bool all)
{
    std::vector<std::shared_ptr<THTTPSServerThread>> done;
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
    // thread, which may be reading the list meanwhile. A dispatcher that is sending at this moment
    // may hold the last share for a moment; the thread has ended by then.
    for (auto& connection : done)
        connection->Join();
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

size_t THTTPSServerListeningThread::HalfOpenCount() const
{
    std::lock_guard guard(m_halfOpenLock);
    return m_halfOpen;
}

bool THTTPSServerListeningThread::EnterHalfOpen(const std::string& key)
{
    std::lock_guard guard(m_halfOpenLock);
    size_t& fromPeer = m_halfOpenByAddress[key];
    if (m_halfOpen >= m_limits.maxHalfOpen || fromPeer >= m_limits.maxHalfOpenPerAddress) {
        if (fromPeer == 0)
            m_halfOpenByAddress.erase(key);
        return false;
    }
    ++fromPeer;
    ++m_halfOpen;
    return true;
}

void THTTPSServerListeningThread::LeaveHalfOpen(const std::string& key)
{
    std::lock_guard guard(m_halfOpenLock);
    const auto it = m_halfOpenByAddress.find(key);
    if (it != m_halfOpenByAddress.end() && --it->second == 0)
        m_halfOpenByAddress.erase(it);
    --m_halfOpen;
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
            list.push_back(Json { { "user", user }, { "port", port } });
    }
    return Json { { "instances", std::move(list) } };
}

void THTTPSServerListeningThread::ReportStatus(uint8_t status)
{
    if (m_onStatus)
        m_gui.Invoke([&] { (*m_onStatus)(status); });
}

void THTTPSServerListeningThread::PostStatus(uint8_t status)
{
    // Posted, so that a connection never waits for the GUI thread to show a status; the event is
    // shared, so a status still queued when the listener goes finds its receiver.
    if (m_onStatus)
        m_gui.Post([event = m_onStatus, status] { (*event)(status); });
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
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

void THTTPSServerListeningThread::RegistrationLoop()
{
    // As often as the accepting loop passes when idle (its accept time-out and sleep), but on a
    // thread of its own: a main instance that answers slowly never delays accepting.
    const auto pause = std::chrono::milliseconds(kAcceptTimeoutMs) + kIdleSleep;
    const std::string url
        = "https://localhost:" + std::to_string(m_requestedPort) + RegistrationTarget(m_user, m_boundPort);
    std::unique_lock guard(m_registrationLock);
    while (!m_terminated) {
        guard.unlock();
        try {
            m_register(url);
        } catch (...) {
            // The main instance may not be up yet; the next pass tries again.
        }
        guard.lock();
        m_registrationWake.wait_for(guard, pause, [&] { return m_terminated.load(); });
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

    if (fellBack && m_register) {
        try {
            m_registrationThread = std::make_unique<TThread>([this] { RegistrationLoop(); });
        } catch (...) {
            // Without the thread this instance stays unknown to pages of the main instance.
        }
    }
    while (!m_terminated) {
        Reap(false);
        pollfd p { m_socket, POLLIN, 0 };
        if (::poll(&p, 1, kAcceptTimeoutMs) <= 0) {
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        // Everything that waits is taken at once, so a burst of connections is not paced by the
        // poll.
        for (int i = 0; i < 64 && !m_terminated; ++i)
            if (!Accept())
                break;
    }
    ::close(m_socket);
    m_socket = -1;
}

bool THTTPSServerListeningThread::Accept()
{
    sockaddr_storage peer {};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Out of descriptors the connection stays queued and poll reports it at once: wait.
            std::this_thread::sleep_for(kIdleSleep);
        }
        return false;
    }
    const std::string key = PeerKey(peer);
    if (!EnterHalfOpen(key)) {
        // Too many unfinished connections, in all or from this peer: one peer cannot take every
        // thread and descriptor.
        ::close(fd);
        return true;
    }
    // Replies are small frames written one after another (a data reply, then the last reply);
    // with Nagle's algorithm the second waits for the peer's delayed ACK, about 40 ms.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::shared_ptr<THTTPSServerThread> connection;
    try {
        connection = std::make_shared<THTTPSServerThread>(*this, fd, peer);
        std::unique_lock guard(m_listLock);
        m_connections.push_back(connection);
    } catch (...) {
        // No upload file or no memory for this socket: it is closed with its connection object.
        LeaveHalfOpen(key);
        return true;
    }
    try {
        connection->Start();
    } catch (...) {
        // No thread: the connection never ran, so it is neither counted nor listed any more.
        {
            std::unique_lock guard(m_listLock);
            std::erase(m_connections, connection);
        }
        LeaveHalfOpen(key);
    }
    return true;
}

} // namespace pb
