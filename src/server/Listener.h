#pragma once

// The listening thread of the local secure WebSocket server, with the bounds on unfinished
// connections. The instance map it keeps is the registry of Instances.h.

#include "core/GuiExecutor.h"
#include "core/Json.h"
#include "core/OpenSsl.h"
#include "core/Thread.h"
#include "server/UploadFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace pb {

class THTTPSServerThread;

/// Server status values handed to OnStatus.
enum TServerStatus : uint8_t { ssWaiting = 0, ssRunning = 1, ssReceiving = 2 };
/// The text of a peer's address: the key of the per-address bound on unfinished connections.
std::string PeerKey(const sockaddr_storage& peer);
/// True for the addresses that pages of this machine's browsers come from: 127.0.0.1 and ::1
/// (also IPv4-mapped). The bound on unfinished connections keeps a reserve for them.
bool IsLocalHostPeer(const sockaddr_storage& peer);

/// An unfinished connection as the choice of which one to close sees it.
struct TUnfinishedPeer {
    std::chrono::steady_clock::time_point accepted;
    /// When its last bytes arrived; none while it has sent nothing.
    std::optional<std::chrono::steady_clock::time_point> lastInput;
};
/// Which of the unfinished connections (oldest first) to close so that a new one gets in: the
/// oldest that has sent nothing for quiet (no byte since it was accepted, or since its last bytes),
/// else the oldest that has sent no byte at all; none when every one is talking.
std::optional<size_t> ChooseUnfinishedToClose(const std::vector<TUnfinishedPeer>& unfinished,
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds quiet);

/// The listening thread: binds the port on all local addresses (IPv6 with IPv4 mapped, or IPv4
/// alone), falls back to a port of the system's choice when the requested one is taken, accepts
/// connections and runs one THTTPSServerThread per socket. Keeps the instance map (user -> port).
/// A second instance registers with the main one from a thread of its own, so a slow main instance
/// never delays accepting. At start it deletes the upload files that dead processes left behind.
///
/// Unfinished connections (TLS handshake and upgrade not yet done) are bounded: at most
/// kMaxHalfOpen at once, of which kLocalReserve are kept for peers of the local host
/// (IsLocalHostPeer), and kMaxHalfOpenPerAddress from one peer address. A connection beyond a bound
/// takes the place of an unfinished one that stays silent (ChooseUnfinishedToClose), which is
/// closed; when there is none, it is closed as soon as it is accepted. A browser sends its TLS
/// greeting at once, so silent peers never keep a page out. Connections whose upgrade waits for
/// an answer (THTTPSServerThread::DeferUpgrade) count no more among the unfinished ones; at most
/// kMaxWaiting wait at once.
///
/// Configure it (certificate, events, limits, GUI executor) before Start; the events run on the
/// GUI thread. Stop (or the destructor) must be called off the GUI thread while the GUI thread
/// keeps running, because connection threads hand their last calls to it before they end.
class THTTPSServerListeningThread {
public:
    using ClientConnectEvent = std::function<bool(const std::string& origin, THTTPSServerThread& connection)>;
    using StatusEvent = std::function<void(uint8_t status)>;
    using ErrorEvent = std::function<void(const std::string& text)>;
    /// Sends one HTTPS GET to url and returns its status code; throws on failure. Called on the
    /// registration thread.
    using RegistrationRequest = std::function<int(const std::string& url)>;

    static constexpr size_t kStackSize = 4 * 1024 * 1024;
    /// Users the instance map holds at most; registrations beyond are not entered.
    static constexpr size_t kMaxInstances = 1024;
    static constexpr size_t kMaxHalfOpen = 256;
    static constexpr size_t kLocalReserve = 64;
    static constexpr size_t kMaxHalfOpenPerAddress = 64;
    static constexpr size_t kMaxWaiting = 256;

    /// Limits and time-outs of every connection; the defaults are the program's.
    struct TLimits {
        /// How long the outbound queue may make no progress before the connection is closed.
        std::chrono::milliseconds sendTimeout { 30000 };
        /// How long the peer has to close after our close frame or our graceful close.
        std::chrono::milliseconds closeTimeout { 5000 };
        /// How long the TLS handshake and the upgrade may take together.
        std::chrono::milliseconds handshakeTimeout { 10000 };
        /// How long an informational connection (no dispatcher) stays without a message.
        std::chrono::milliseconds idleTimeout { 60000 };
        /// The outbound queue's bound in bytes.
        uint64_t queueLimit = 64ull * 1024 * 1024;
        size_t maxHalfOpen = kMaxHalfOpen;
        /// Of maxHalfOpen, how many only peers of the local host may take.
        size_t localReserve = kLocalReserve;
        size_t maxHalfOpenPerAddress = kMaxHalfOpenPerAddress;
        /// An unfinished connection that has sent nothing for this long is the first to make room.
        std::chrono::milliseconds quietTime { 2000 };
        /// Connections whose upgrade waits for an answer, at most.
        size_t maxWaiting = kMaxWaiting;
        /// Free space that an upload must leave in the temporary folder (none: DefaultUploadReserve).
        std::optional<uint64_t> uploadReserve;
        /// How upload files read their free space (empty: the file system's own figures).
        TFreeSpaceProbe uploadFreeSpace;
    };

    THTTPSServerListeningThread(int port, GuiExecutor& gui);
    ~THTTPSServerListeningThread();
    THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
    THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

    /// The server certificate with its key, and the chain certificates sent after it (copied).
    /// Throws std::runtime_error when OpenSSL refuses them. Before Start.
    void SetCertificate(const TCertificateWithKey& certificate, const std::vector<X509*>& chain = {});
    void SetOnClientConnect(ClientConnectEvent fn) { m_onClientConnect = std::move(fn); }
    void SetOnStatus(StatusEvent fn) { m_onStatus = std::make_shared<const StatusEvent>(std::move(fn)); }
    void SetOnError(ErrorEvent fn) { m_onError = std::move(fn); }
    void SetRegistrationRequest(RegistrationRequest fn) { m_register = std::move(fn); }
    /// The user name that this instance registers (default: the current user's).
    void SetUserName(std::string user) { m_user = std::move(user); }
    /// The connections' limits and time-outs (before Start).
    void SetLimits(const TLimits& limits) { m_limits = limits; }
    const TLimits& Limits() const { return m_limits; }

    /// Starts the thread (once). Throws std::system_error when it cannot be made.
    void Start();
    /// Asks the thread to leave its loop; returns at once.
    void Terminate() { m_terminated = true; }
    /// Terminates, stops every connection thread and waits for all of them and itself.
    void Stop();

    /// Enters or replaces user -> port (ports 1 to 65535; at most kMaxInstances users); any thread.
    void AddInstance(const std::string& user, int port);
    /// {"instances":[{"user":...,"port":...},...]} in the order users first appeared; any thread.
    Json GetInstancesJSON() const;

    int RequestedPort() const { return m_requestedPort; }
    /// The port bound, 0 before binding or after a bind failure.
    int BoundPort() const { return m_boundPort; }
    /// True once bound, when the requested port itself was bound.
    bool IsMainInstance() const { return m_mainInstance; }
    /// True once the socket listens (status 1 was sent).
    bool IsListening() const { return m_listening; }
    /// Connection threads that have not been reaped yet; any thread.
    size_t ConnectionCount() const;
    /// Connections whose handshake and upgrade are not done yet; any thread.
    size_t HalfOpenCount() const;
    /// Connections whose upgrade waits for an answer; any thread.
    size_t WaitingCount() const;
    /// Deletes the upload file of every connection, for a process that is about to end without
    /// waiting for its connections; any thread.
    void RemoveUploadFiles() const;

private:
    friend class THTTPSServerThread;

    void Run();
    bool Bind(int port);
    void RegistrationLoop();
    void Reap(bool all);
    // Takes one waiting connection; false when none was waiting.
    bool Accept();
    // Reserves a place among the unfinished connections for a new one from peer, closing a silent
    // one when a bound is reached; false when there is no place. ListHalfOpen then names the
    // connection that holds it, or DropHalfOpen gives it back.
    bool EnterHalfOpen(const std::string& key, bool local);
    void ListHalfOpen(THTTPSServerThread& connection);
    void DropHalfOpen(const std::string& key, bool local);
    void CountHalfOpenLocked(const std::string& key, bool local, bool enter);
    // The connection counts no more as unfinished (it may never have); any thread.
    void LeaveHalfOpen(THTTPSServerThread& connection);
    // A place among the connections waiting for an answer; false when none is left.
    bool EnterWaiting();
    void LeaveWaiting();
    void ReportStatus(uint8_t status);
    void PostStatus(uint8_t status);
    void ReportError(const std::string& text);

    // The accepting loop's pace when idle: its accept time-out and the sleep after it. The
    // registration loop of a second instance keeps the same pace.
    static constexpr int kAcceptTimeoutMs = 100;
    static constexpr auto kIdleSleep = std::chrono::milliseconds(50);

    const int m_requestedPort;
    GuiExecutor& m_gui;
    ssl_ctx_st* m_context = nullptr;
    ClientConnectEvent m_onClientConnect;
    std::shared_ptr<const StatusEvent> m_onStatus;
    ErrorEvent m_onError;
    RegistrationRequest m_register;
    std::string m_user;
    TLimits m_limits;

    int m_socket = -1;
    std::atomic<int> m_boundPort { 0 };
    std::atomic<bool> m_mainInstance { false };
    std::atomic<bool> m_listening { false };
    std::atomic<bool> m_terminated { false };

    mutable std::shared_mutex m_listLock;
    std::vector<std::shared_ptr<THTTPSServerThread>> m_connections;

    mutable std::mutex m_halfOpenLock; // a leaf
    size_t m_halfOpen = 0;
    size_t m_halfOpenRemote = 0; // of m_halfOpen, those from peers that are not the local host
    std::map<std::string, size_t> m_halfOpenByAddress;
    std::vector<THTTPSServerThread*> m_unfinished; // oldest first; each leaves before it is freed
    size_t m_waiting = 0;

    mutable std::mutex m_instanceLock;
    std::vector<std::pair<std::string, int>> m_instances;

    std::mutex m_registrationLock;
    std::condition_variable m_registrationWake;
    std::unique_ptr<TThread> m_registrationThread;
    std::unique_ptr<TThread> m_thread;
};

} // namespace pb
