#include "server/Listener.h"

#include "core/AppUtils.h"
#include "core/HostInfo.h"

#include "server/TlsConnection.h"
#include "server/TlsPolicy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace pb {

namespace {

constexpr const char* kBindDefaultFailed = "Failed to bind socket to the default port. Try binding to another one.";
constexpr const char* kBindAnyFailed = "Failed to bind socket to any port";
constexpr const char* kListenFailed = "Failed to bind socket to the port";

} // namespace

std::string PeerKey(const sockaddr_storage& peer)
{
    return AddressText(reinterpret_cast<const sockaddr&>(peer));
}

bool IsLocalHostPeer(const sockaddr_storage& peer)
{
    if (peer.ss_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr) == INADDR_LOOPBACK;
    if (peer.ss_family != AF_INET6)
        return false;
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&address))
        return true;
    const uint8_t* b = address.s6_addr;
    return IN6_IS_ADDR_V4MAPPED(&address) && b[12] == 127 && b[13] == 0 && b[14] == 0 && b[15] == 1;
}

std::optional<size_t> ChooseUnfinishedToClose(const std::vector<TUnfinishedPeer>& unfinished,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds quiet)
{
    std::optional<size_t> silent;
    for (size_t i = 0; i < unfinished.size(); ++i) {
        const TUnfinishedPeer& peer = unfinished[i];
        if (now - peer.lastInput.value_or(peer.accepted) >= quiet)
            return i;
        if (!peer.lastInput && !silent)
            silent = i;
    }
    return silent;
}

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

size_t THTTPSServerListeningThread::WaitingCount() const
{
    std::lock_guard guard(m_halfOpenLock);
    return m_waiting;
}

bool THTTPSServerListeningThread::EnterHalfOpen(const std::string& key, bool local)
{
    std::lock_guard guard(m_halfOpenLock);
    const size_t fromPeer = m_halfOpenByAddress.contains(key) ? m_halfOpenByAddress[key] : 0;
    const size_t remoteShare
        = m_limits.maxHalfOpen > m_limits.localReserve ? m_limits.maxHalfOpen - m_limits.localReserve : 0;
    const bool peerFull = fromPeer >= m_limits.maxHalfOpenPerAddress;
    const bool remoteFull = !local && m_halfOpenRemote >= remoteShare;
    if (peerFull || remoteFull || m_halfOpen >= m_limits.maxHalfOpen) {
        // Only a connection whose place the new one can take: from the same address when that
        // bound is reached, else from another remote peer when their share is used up. One inside
        // the upgrade decision waits for us, not for its peer.
        const auto now = std::chrono::steady_clock::now();
        std::vector<TUnfinishedPeer> peers;
        std::vector<THTTPSServerThread*> candidates;
        for (THTTPSServerThread* connection : m_unfinished) {
            if ((peerFull && connection->m_peerKey != key) || (remoteFull && connection->m_localPeer)
                || connection->m_inDecision)
                continue;
            auto lastInput = connection->LastInput();
            // Bytes its thread has not read yet count as just sent. The socket stays open while
            // the connection is listed here.
            int pending = 0;
            if (::ioctl(connection->m_socket, FIONREAD, &pending) == 0 && pending > 0)
                lastInput = now;
            candidates.push_back(connection);
            peers.push_back({ connection->m_accepted, lastInput });
        }
        const auto chosen = ChooseUnfinishedToClose(peers, now, m_limits.quietTime);
        if (!chosen)
            return false;
        THTTPSServerThread* victim = candidates[*chosen];
        std::erase(m_unfinished, victim);
        CountHalfOpenLocked(victim->m_peerKey, victim->m_localPeer, false);
        victim->Terminate();
    }
    CountHalfOpenLocked(key, local, true);
    return true;
}

void THTTPSServerListeningThread::CountHalfOpenLocked(const std::string& key, bool local, bool enter)
{
    if (enter) {
        ++m_halfOpenByAddress[key];
        ++m_halfOpen;
        m_halfOpenRemote += local ? 0 : 1;
        return;
    }
    const auto it = m_halfOpenByAddress.find(key);
    if (it != m_halfOpenByAddress.end() && --it->second == 0)
        m_halfOpenByAddress.erase(it);
    --m_halfOpen;
    m_halfOpenRemote -= local ? 0 : 1;
}

void THTTPSServerListeningThread::ListHalfOpen(THTTPSServerThread& connection)
{
    std::lock_guard guard(m_halfOpenLock);
    m_unfinished.push_back(&connection);
}

void THTTPSServerListeningThread::DropHalfOpen(const std::string& key, bool local)
{
    std::lock_guard guard(m_halfOpenLock);
    CountHalfOpenLocked(key, local, false);
}

void THTTPSServerListeningThread::LeaveHalfOpen(THTTPSServerThread& connection)
{
    std::lock_guard guard(m_halfOpenLock);
    const auto it = std::find(m_unfinished.begin(), m_unfinished.end(), &connection);
    if (it == m_unfinished.end())
        return;
    m_unfinished.erase(it);
    CountHalfOpenLocked(connection.m_peerKey, connection.m_localPeer, false);
}

bool THTTPSServerListeningThread::EnterWaiting()
{
    std::lock_guard guard(m_halfOpenLock);
    if (m_waiting >= m_limits.maxWaiting)
        return false;
    ++m_waiting;
    return true;
}

void THTTPSServerListeningThread::LeaveWaiting()
{
    std::lock_guard guard(m_halfOpenLock);
    --m_waiting;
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
    const bool local = IsLocalHostPeer(peer);
    if (!EnterHalfOpen(key, local)) {
        // Too many unfinished connections, in all, from remote peers or from this peer, and none
        // of them silent: one peer cannot take every thread and descriptor.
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
    } catch (...) {
        // No upload file or no memory for this socket: the constructor has closed it.
        DropHalfOpen(key, local);
        return true;
    }
    ListHalfOpen(*connection);
    try {
        {
            std::unique_lock guard(m_listLock);
            m_connections.push_back(connection);
        }
        connection->Start();
    } catch (...) {
        // No thread: the connection never ran, so it is neither counted nor listed any more.
        {
            std::unique_lock guard(m_listLock);
            std::erase(m_connections, connection);
        }
        LeaveHalfOpen(*connection);
    }
    return true;
}

} // namespace pb
