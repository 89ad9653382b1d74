#pragma once

// The local secure WebSocket server: one listening thread per process and one connection thread
// per accepted socket. TLS runs through OpenSSL over two memory BIOs, HTTP request heads through
// our own parser, WebSocket frames through our own codec (see WebSocketFrame.h for why).

#include "core/GuiExecutor.h"
#include "core/Json.h"
#include "core/OpenSsl.h"
#include "core/Stream.h"
#include "core/Thread.h"
#include "server/Connection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

/// Sec-WebSocket-Accept for a Sec-WebSocket-Key (RFC 6455 section 4.2.2 step 5.4).
std::string ComputeWebSocketAccept(std::string_view key);

/// One accepted socket: TLS, the HTTP request head, the WebSocket upgrade and its messages. Runs
/// its own thread (4 MB stack), created and owned by the listening thread; ends when the peer
/// closes, the upgrade is refused and closed, a request has no "Origin", a send makes no progress
/// for the send time-out, or the listener stops it. Every call into the page side (OnClientConnect,
/// the message entries, OnStatus, OnError and the end event) runs on the GUI thread through
/// GuiExecutor::Invoke, one at a time; a failure escaping one is dropped and the connection stays
/// open.
class THTTPSServerThread final : public TConnection {
public:
    /// Listener side only: takes the accepted socket (non-blocking) and makes the upload file;
    /// throws EStreamError when the file cannot be made (the socket is then closed).
    THTTPSServerThread(THTTPSServerListeningThread& listener, int socket, const sockaddr_storage& peer);
    ~THTTPSServerThread() override;
    THTTPSServerThread(const THTTPSServerThread&) = delete;
    THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

    /// Sends one text message; any thread; takes the send lock. Before the upgrade, after a close
    /// and after the end, nothing is sent. May block up to the send time-out.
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
    /// The upload file's path (for tests and diagnostics).
    const std::string& UploadFilePath() const { return m_uploadPath; }

    // Listener side.
    void Start();
    void Terminate() { m_terminated = true; }
    bool Finished() const { return m_finished; }
    void Join();

private:
    enum class Phase { Http, WebSocket, Closing };

    void Run();
    // Feeds received ciphertext to OpenSSL and collects the plaintext; false on a fatal TLS error.
    bool FeedTls(const char* data, size_t size);
    void ProcessPlaintext();
    void HandleRequestHead();
    void ProcessFrames();
    void HandleFrameEnd();
    void SendFrame(uint8_t opcode, std::string_view payload);
    // Caller holds m_sendLock: hands the bytes that OpenSSL produced to the socket.
    void FlushLocked();
    bool SendRawLocked(const char* data, size_t size);
    void SendPlainHttpLocked(std::string_view response);
    void CloseGracefully();
    void CallGui(const std::function<void()>& fn);
    void ReportStatus(uint8_t status);
    void DeliverBinary();

    THTTPSServerListeningThread& m_listener;
    GuiExecutor& m_gui;
    int m_socket;
    sockaddr_storage m_peer;
    std::chrono::milliseconds m_sendTimeout;

    // Guards m_ssl, the BIOs and the socket's send direction.
    std::mutex m_sendLock;
    ssl_st* m_ssl = nullptr;
    bool m_upgraded = false;   // under m_sendLock
    bool m_closeSent = false;  // under m_sendLock
    std::atomic<bool> m_broken {false};

    // Connection thread only.
    std::string m_plain;
    Phase m_phase = Phase::Http;
    bool m_haveFrame = false;
    uint8_t m_frameOpcode = 0;
    bool m_frameFin = false;
    std::array<uint8_t, 4> m_frameMask {};
    uint64_t m_frameRemaining = 0;
    uint64_t m_frameOffset = 0;
    uint8_t m_messageOpcode = 0;  // opcode of the data message in progress, 0 when none
    std::string m_textMessage;
    std::string m_controlPayload;
    bool m_eventsAttached = false;
    bool m_tlsClosedByPeer = false;

    std::string m_path;
    std::string m_origin;
    std::string m_uploadPath;
    std::unique_ptr<TFileStream> m_upload;

    TextEvent m_onText;
    BinaryEvent m_onBinary;
    EndEvent m_onEnd;

    std::atomic<bool> m_terminated {false};
    std::atomic<bool> m_finished {false};
    std::unique_ptr<TThread> m_thread;
};

/// The listening thread: binds the port on all local addresses (IPv6 with IPv4 mapped, or IPv4
/// alone), falls back to a port of the system's choice when the requested one is taken, accepts
/// connections and runs one THTTPSServerThread per socket. Keeps the instance map (user -> port).
///
/// Configure it (certificate, events, GUI executor) before Start; the events run on the GUI thread.
/// Stop (or the destructor) must be called off the GUI thread while the GUI thread keeps running,
/// because connection threads hand their last calls to it before they end.
class THTTPSServerListeningThread {
public:
    using ClientConnectEvent = std::function<bool(const std::string& origin, THTTPSServerThread& connection)>;
    using StatusEvent = std::function<void(uint8_t status)>;
    using ErrorEvent = std::function<void(const std::string& text)>;
    /// Sends one HTTPS GET to url and returns its status code; throws on failure. Called on the
    /// listening thread.
    using RegistrationRequest = std::function<int(const std::string& url)>;

    static constexpr size_t kStackSize = 4 * 1024 * 1024;
    /// Users the instance map holds at most; registrations beyond are not entered.
    static constexpr size_t kMaxInstances = 1024;

    THTTPSServerListeningThread(int port, GuiExecutor& gui);
    ~THTTPSServerListeningThread();
    THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
    THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

    /// The server certificate with its key, and the chain certificates sent after it (copied).
    /// Throws std::runtime_error when OpenSSL refuses them. Before Start.
    void SetCertificate(const TCertificateWithKey& certificate, const std::vector<X509*>& chain = {});
    void SetOnClientConnect(ClientConnectEvent fn) { m_onClientConnect = std::move(fn); }
    void SetOnStatus(StatusEvent fn) { m_onStatus = std::move(fn); }
    void SetOnError(ErrorEvent fn) { m_onError = std::move(fn); }
    void SetRegistrationRequest(RegistrationRequest fn) { m_register = std::move(fn); }
    /// The user name that this instance registers (default: the current user's).
    void SetUserName(std::string user) { m_user = std::move(user); }
    /// How long a send may make no progress before the connection is closed (default 30 s).
    void SetSendTimeout(std::chrono::milliseconds timeout) { m_sendTimeout = timeout; }
    /// How long a graceful close waits for the peer to close (default 60 s).
    void SetLingerTimeout(std::chrono::milliseconds timeout) { m_lingerTimeout = timeout; }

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
    /// Deletes the upload file of every connection, for a process that is about to end without
    /// waiting for its connections; any thread.
    void RemoveUploadFiles() const;

private:
    friend class THTTPSServerThread;

    void Run();
    bool Bind(int port);
    void RegisterWithMainInstance();
    void Reap(bool all);
    void ReportStatus(uint8_t status);
    void ReportError(const std::string& text);

    const int m_requestedPort;
    GuiExecutor& m_gui;
    ssl_ctx_st* m_context = nullptr;
    ClientConnectEvent m_onClientConnect;
    StatusEvent m_onStatus;
    ErrorEvent m_onError;
    RegistrationRequest m_register;
    std::string m_user;
    std::chrono::milliseconds m_sendTimeout {30000};
    std::chrono::milliseconds m_lingerTimeout {60000};

    int m_socket = -1;
    std::atomic<int> m_boundPort {0};
    std::atomic<bool> m_mainInstance {false};
    std::atomic<bool> m_listening {false};
    std::atomic<bool> m_terminated {false};

    mutable std::shared_mutex m_listLock;
    std::vector<std::unique_ptr<THTTPSServerThread>> m_connections;

    mutable std::mutex m_instanceLock;
    std::vector<std::pair<std::string, int>> m_instances;

    std::unique_ptr<TThread> m_thread;
};

} // namespace pb
