#include "server/TlsConnection.h"

#include "core/AppUtils.h"

#include "server/HttpRequestParser.h"
#include "server/Instances.h"
#include "server/Listener.h"
#include "server/WebSocketFrame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kIoChunk = 16 * 1024;
constexpr size_t kReceiveChunk = 256 * 1024;
constexpr size_t kSendSlice = 64 * 1024;
// What TLS adds to one slice: four records' heads, tags and padding, with room to spare.
constexpr size_t kRecordOverhead = 1024;
// A waiting frame is held in pieces of this size, each freed once encrypted.
constexpr size_t kPendingPiece = 1024 * 1024;

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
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
    , m_localPeer(IsLocalHostPeer(peer))
    , m_accepted(Clock::now())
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
    m_listener.LeaveHalfOpen(*this);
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

void THTTPSServerThread::SendParts(bool binary, std::string first, std::vector<std::string> more)
{
    size_t size = first.size();
    for (const auto& part : more)
        size += part.size();
    const uint8_t opcode = binary ? wsBinary : wsText;
    TPendingFrame frame;
    frame.pieces.push_back(EncodeWebSocketFrameHead(opcode, true, size));
    frame.bytes = frame.pieces.front().size() + size;
    if (size <= kSendSlice) {
        // Encrypted with its head in one go, as one record.
        std::string& joined = frame.pieces.front();
        joined.reserve(frame.bytes);
        joined += first;
        for (const auto& part : more)
            joined += part;
    } else {
        if (!first.empty())
            frame.pieces.push_back(std::move(first));
        for (auto& part : more)
            if (!part.empty())
                frame.pieces.push_back(std::move(part));
    }
    QueuePending(opcode, std::move(frame));
}

void THTTPSServerThread::QueueFrame(uint8_t opcode, std::string_view payload)
{
    // Copied before the send lock is taken, in pieces that go as they are encrypted.
    TPendingFrame frame;
    std::string head = EncodeWebSocketFrameHead(opcode, true, payload.size());
    frame.bytes = head.size() + payload.size();
    const size_t first = std::min(payload.size(), kPendingPiece - std::min(kPendingPiece, head.size()));
    head.append(payload.substr(0, first));
    frame.pieces.push_back(std::move(head));
    for (size_t done = first; done < payload.size(); done += kPendingPiece)
        frame.pieces.emplace_back(payload.substr(done, kPendingPiece));
    QueuePending(opcode, std::move(frame));
}

void THTTPSServerThread::QueuePending(uint8_t opcode, TPendingFrame frame)
{
    {
        std::lock_guard guard(m_sendLock);
        if (!m_ssl || !m_upgraded || m_closeSent || m_broken)
            return;
        if (opcode == wsClose)
            m_closeSent = true;
        // What waits behind the message in progress stays within the bound: a page that does not
        // read loses its connection, the program keeps its memory.
        const uint64_t behind = m_pending.empty() ? 0 : m_pendingBytes - m_pending.front().bytes;
        if (!m_pending.empty() && behind + frame.bytes > m_listener.m_limits.queueLimit) {
            m_broken = true;
        } else {
            m_pendingBytes += frame.bytes;
            m_pending.push_back(std::move(frame));
            EncryptPendingLocked();
        }
    }
    Flush();
}

void THTTPSServerThread::EncryptPendingLocked()
{
    const uint64_t limit = m_listener.m_limits.queueLimit;
    // An empty queue always takes a slice; otherwise the slice and its records must fit.
    while (!m_pending.empty() && !m_broken
        && (m_queuedBytes == 0 || m_queuedBytes + kSendSlice + kRecordOverhead <= limit)) {
        TPendingFrame& frame = m_pending.front();
        const std::string& piece = frame.pieces.front();
        const size_t slice = std::min(kSendSlice, piece.size() - m_pendingOffset);
        // Into a memory BIO: SSL_write takes everything or fails for good.
        if (SSL_write(m_ssl, piece.data() + m_pendingOffset, static_cast<int>(slice)) <= 0) {
            ERR_clear_error();
            m_broken = true;
            break;
        }
        m_pendingOffset += slice;
        frame.bytes -= slice;
        m_pendingBytes -= slice;
        if (m_pendingOffset == piece.size()) {
            frame.pieces.pop_front();
            m_pendingOffset = 0;
            if (frame.pieces.empty())
                m_pending.pop_front();
        }
        MoveOutputLocked();
    }
    if (m_pending.empty()) {
        // Nothing more to encrypt: the spares would only be held.
        std::lock_guard queueGuard(m_queueLock);
        m_spareChunks.clear();
    }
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
        } else if (!m_spareChunks.empty() && m_spareChunks.back().capacity() >= size) {
            m_queue.push_back(std::move(m_spareChunks.back()));
            m_spareChunks.pop_back();
            m_queue.back().assign(data, size);
            m_queuedBytes += size;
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
    if (QueuedBytes() != 0 || m_broken)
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
            if (m_pendingBytes != 0 && front.capacity() >= kSendSlice)
                m_spareChunks.push_back(std::move(m_queue.front()));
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
    m_halfOpen = false;
    m_listener.LeaveHalfOpen(*this);
}

std::optional<Clock::time_point> THTTPSServerThread::LastInput() const
{
    const Clock::rep last = m_lastInput;
    if (last == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(last));
}

bool TUpgradeWait::Decide(const std::function<bool()>& decide)
{
    {
        std::lock_guard guard(m_lock);
        if (m_state != State::Waiting)
            return false;
        m_state = State::Deciding;
    }
    bool accepted = false;
    try {
        accepted = decide();
    } catch (...) {
        Finish(false);
        throw;
    }
    Finish(accepted);
    return true;
}

void TUpgradeWait::Finish(bool accepted)
{
    std::lock_guard guard(m_lock);
    m_state = State::Decided;
    m_accepted = accepted;
    // Under the lock: the connection cannot see the decision, and end, before it is woken.
    if (m_wake)
        m_wake();
}

bool TUpgradeWait::Waiting() const
{
    std::lock_guard guard(m_lock);
    return m_state == State::Waiting;
}

std::optional<bool> TUpgradeWait::Answer() const
{
    std::lock_guard guard(m_lock);
    if (m_state != State::Decided)
        return std::nullopt;
    return m_accepted;
}

bool TUpgradeWait::Abandon()
{
    std::lock_guard guard(m_lock);
    if (m_state == State::Deciding || m_state == State::Decided)
        return false;
    m_state = State::Abandoned;
    return true;
}

std::shared_ptr<TUpgradeWait> THTTPSServerThread::DeferUpgrade()
{
    // The connection's thread waits in Invoke meanwhile, so its members are ours to set.
    if (!m_inDecision)
        throw std::logic_error("an upgrade can only wait from inside its decision");
    if (m_upgradeWait)
        return m_upgradeWait;
    if (!m_listener.EnterWaiting())
        return nullptr;
    m_listener.LeaveHalfOpen(*this);
    m_upgradeWait = std::make_shared<TUpgradeWait>([this] { Wake(); });
    return m_upgradeWait;
}

bool THTTPSServerThread::AwaitDecision()
{
    bool peerGone = false;
    bool giveUp = false;
    for (;;) {
        if (const auto answer = m_upgradeWait->Answer())
            return *answer;
        if ((m_terminated || peerGone) && !giveUp) {
            if (m_upgradeWait->Abandon())
                return false;
            giveUp = true; // a decision is being made: it comes at once
        }
        // Only the end of the peer's stream counts here: what it sends waits for the decision.
        // Once the peer has gone, its socket would report that at once: only the wake-up counts.
        pollfd fds[2] = { { m_wake, POLLIN, 0 },
            { m_socket, static_cast<short>(POLLRDHUP | (m_queuedBytes != 0 ? POLLOUT : 0)), 0 } };
        if (::poll(fds, peerGone ? 1 : 2, 1000) < 0 && errno != EINTR)
            peerGone = true;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))
            peerGone = true;
        if (fds[1].revents & POLLOUT)
            Drain();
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
        m_spareChunks.clear();
        m_queuedBytes = 0;
        m_pending.clear();
        m_pendingOffset = 0;
        m_pendingBytes = 0;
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
                // The TLS close follows every frame, once they are all encrypted.
                std::lock_guard guard(m_sendLock);
                if (m_pending.empty()) {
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
        }
        std::optional<Clock::time_point> deadline;
        const auto sooner = [&](Clock::time_point t) {
            if (!deadline || t < *deadline)
                deadline = t;
        };
        if (ending != Ending::None) {
            if (QueuedBytes() == 0) {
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

        const bool wantWrite = QueuedBytes() != 0;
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
            if (m_pendingBytes != 0) {
                {
                    std::lock_guard guard(m_sendLock);
                    EncryptPendingLocked();
                }
                Drain();
            }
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
            m_lastInput = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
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
    m_inDecision = true;
    try {
        m_gui.Invoke(
            [&] { accepted = m_listener.m_onClientConnect ? m_listener.m_onClientConnect(m_origin, *this) : false; });
        decided = true;
    } catch (...) {
        // The upgrade is then neither confirmed nor refused; frames still get their protocol
        // answers, messages reach no one.
    }
    m_inDecision = false;
    LeaveHalfOpen();
    if (m_upgradeWait) {
        // A failed decision leaves no one to answer the wait.
        if (decided || !m_upgradeWait->Abandon()) {
            accepted = AwaitDecision();
            decided = true;
        }
        m_listener.LeaveWaiting();
    }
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
        // Parsed here, so that the GUI thread only decides and delivers; the parse is freed here
        // too, once the call has returned.
        const TParsedText message = TParsedText::Parse(text);
        m_gui.Invoke([&] { m_onText(message); });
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

} // namespace pb
