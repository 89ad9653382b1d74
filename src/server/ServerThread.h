#pragma once

// The local secure WebSocket server: one listening thread per process and one connection thread
// per accepted socket. TLS runs through OpenSSL over two memory BIOs, HTTP request heads through
// our own parser, WebSocket frames through our own codec (see WebSocketFrame.h for why).

#include "core/GuiExecutor.h"
#include "core/Json.h"
#include "core/OpenSsl.h"
#include "core/Stream.h"
#include "core/Thread.h"
#include "dispatch/Connection.h"
#include "server/UploadFile.h"
#include "server/WebSocketSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
struct ssl_st;

namespace pb {

class THTTPSServerListeningThread;

/// Server status values handed to OnStatus.
enum TServerStatus : uint8_t { ssWaiting = 0, ssRunning = 1, ssReceiving = 2 };

/// The path prefix of an instance registration.
constexpr const char* kRegistrationPath = "/setPLRNInstance?";

/// True for a loopback peer: 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8 address.
bool IsLoopbackPeer(const sockaddr_storage& peer);

/// Reads an instance registration path ("/setPLRNInstance?user=NAME&port=NUMBER"): the items after
/// the prefix are taken by position, each without its first 5 characters; the user is then
/// percent-decoded and the port must be a whole decimal number. Nothing for any other path or a
/// missing or malformed item.
std::optional<std::pair<std::string, int>> ParseInstanceRegistration(std::string_view path);

/// The request target of a registration with the main instance (user percent-encoded, so that no
/// character of a user name can add query items or end the path).
std::string RegistrationTarget(const std::string& user, int port);

/// One accepted socket: TLS, the HTTP request head, the WebSocket upgrade and its messages. Runs
/// its own thread (4 MB stack), created by the listening thread and held by shared_ptr (the
/// listener's list holds one share; dispatchers reach the connection through weak references).
/// The protocol is a TWebSocketSession fed with the plaintext of an OpenSSL session over two
/// memory BIOs.
///
/// Sending never waits on the peer: a send encrypts its frame under the send lock and hands the
/// bytes to the socket without blocking; what the socket does not take waits in the connection's
/// outbound queue, which its own thread drains when the socket is writable. A queue over its bound,
/// or one that makes no progress for the send time-out, ends the connection.
///
/// Ends when the peer closes, the closing handshake is done, a request has no "Origin", the TLS
/// handshake and upgrade take longer than the handshake time-out, the peer does not answer our
/// close within the close time-out, an informational connection (one without a dispatcher) stays
/// without a message for the idle time-out, or the listener stops it. Every call into the page side
/// (OnClientConnect, the message entries, the end event) runs on the GUI thread through
/// GuiExecutor::Invoke, one at a time; statuses are posted. A failure escaping one is dropped and
/// the connection stays open.
class THTTPSServerThread final : public TConnection, private TWebSocketSessionEvents {
public:
    /// Listener side only: takes the accepted socket (non-blocking) and makes the upload file;
    /// throws EStreamError or std::system_error when the file or the wake-up descriptor cannot be
    /// made (the socket is then closed).
    THTTPSServerThread(THTTPSServerListeningThread& listener, int socket, const sockaddr_storage& peer);
    ~THTTPSServerThread() override;
    THTTPSServerThread(const THTTPSServerThread&) = delete;
    THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

    /// Sends one text message; any thread; never waits on the peer. Before the upgrade, after our
    /// close frame and after the end, nothing is sent.
    void SendText(std::string_view text) override;
    /// Sends one binary message; same rules as SendText.
    void SendBinary(std::string_view bytes) override;
    /// Installs the message entries and the end event (the dispatcher does so during
    /// OnClientConnect, on the GUI thread).
    void SetMessageEvents(TextEvent onText, BinaryEvent onBinary, EndEvent onEnd) override;

    /// The request target of the last request, reduced to its path when it was an absolute URL.
    /// Read on the GUI thread during OnClientConnect (the connection thread waits meanwhile).
    const std::string& Path() const { return m_path; }
    /// The origin of the upgrade request (blanks removed at both ends).
    const std::string& Origin() const { return m_origin; }
    /// The upload file's path (for tests and diagnostics); any thread.
    const std::string& UploadFilePath() const { return m_uploadPath; }
    /// Bytes waiting in the outbound queue; any thread.
    uint64_t QueuedBytes() const { return m_queuedBytes; }

    // Listener side.
    void Start();
    void Terminate();
    bool Finished() const { return m_finished; }
    void Join();

private:
    void Run();
    void Serve();
    // Feeds received ciphertext to OpenSSL and the plaintext to the session; false on a fatal TLS
    // error.
    bool FeedTls(const char* data, size_t size);
    // Caller holds m_sendLock: moves what OpenSSL produced into the queue, or marks the
    // connection broken when the queue would pass its bound.
    void MoveOutputLocked();
    // Any thread, without the send lock: sends what the socket takes now and wakes the
    // connection's thread for the rest.
    void Flush();
    // Sends from the queue until it is empty or the socket would block; true on progress.
    bool Drain();
    void QueueFrame(uint8_t opcode, std::string_view payload);
    void Wake();
    void PostStatus(uint8_t status);
    void LeaveHalfOpen();

    // TWebSocketSessionEvents, connection thread.
    void OnRequestHead(const THttpRequest& request) override;
    bool OnUpgrade() override;
    void OnText(std::string text) override;
    TSinkResult OnBinaryData(const char* data, size_t size) override;
    void OnBinaryFrame() override;
    void OnBinaryEnd() override;
    void OnMessageAborted() override;
    void SendHttp(std::string_view response, bool upgraded) override;
    void SendFrame(uint8_t opcode, std::string_view payload) override;

    THTTPSServerListeningThread& m_listener;
    GuiExecutor& m_gui;
    int m_socket;
    int m_wake = -1; // eventfd: something was queued, or the listener asks the thread to stop
    sockaddr_storage m_peer;
    std::string m_peerKey;
    bool m_halfOpen = true; // counted among the listener's unfinished connections

    // Guards m_ssl, the BIOs and the order in which encrypted bytes join the queue.
    std::mutex m_sendLock;
    ssl_st* m_ssl = nullptr;
    bool m_upgraded = false; // under m_sendLock
    bool m_closeSent = false; // under m_sendLock

    // Guards the queue and every write to the socket (always without blocking). A leaf, taken
    // after m_sendLock or alone.
    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    size_t m_queueOffset = 0; // bytes of the front chunk already sent
    std::atomic<uint64_t> m_queuedBytes { 0 };
    std::atomic<uint64_t> m_sentBytes { 0 };
    std::atomic<bool> m_broken { false }; // the queue overflowed or the socket failed

    // Connection thread only.
    TWebSocketSession m_session;
    bool m_tlsClosedByPeer = false;
    bool m_eventsAttached = false;
    bool m_informational = false;
    bool m_statusReported = false; // a receiving status went out for the message in progress
    std::optional<std::chrono::steady_clock::time_point> m_closeSentAt;
    std::chrono::steady_clock::time_point m_lastMessage;
    std::string m_path;
    std::string m_origin;
    std::unique_ptr<TUploadFile> m_upload;
    const std::string m_uploadPath;

    TextEvent m_onText;
    BinaryEvent m_onBinary;
    EndEvent m_onEnd;

    std::atomic<bool> m_terminated { false };
    std::atomic<bool> m_finished { false };
    std::unique_ptr<TThread> m_thread;
};

/// The listening thread: binds the port on all local addresses (IPv6 with IPv4 mapped, or IPv4
/// alone), falls back to a port of the system's choice when the requested one is taken, accepts
/// connections and runs one THTTPSServerThread per socket. Keeps the instance map (user -> port).
/// A second instance registers with the main one from a thread of its own, so a slow main instance
/// never delays accepting. At start it deletes the upload files that dead processes left behind.
///
/// Unfinished connections (TLS handshake and upgrade not yet done) are bounded: at most
/// kMaxHalfOpen at once and kMaxHalfOpenPerAddress from one peer address; a connection beyond
/// either is closed as soon as it is accepted.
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
    static constexpr size_t kMaxHalfOpenPerAddress = 64;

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
        size_t maxHalfOpenPerAddress = kMaxHalfOpenPerAddress;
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
    // Counts a new unfinished connection from key; false when a limit is reached.
    bool EnterHalfOpen(const std::string& key);
    void LeaveHalfOpen(const std::string& key);
    void ReportStatus(uint8_t status);
    void PostStatus(uint8_t status);
    void ReportError(const std::string& text);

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
    std::map<std::string, size_t> m_halfOpenByAddress;

    mutable std::mutex m_instanceLock;
    std::vector<std::pair<std::string, int>> m_instances;

    std::mutex m_registrationLock;
    std::condition_variable m_registrationWake;
    std::unique_ptr<TThread> m_registrationThread;
    std::unique_ptr<TThread> m_thread;
};

} // namespace pb
