#pragma once

// One connection of the local secure WebSocket server: TLS through OpenSSL over two memory BIOs,
// the HTTP request head and the WebSocket upgrade, and the outbound queue that keeps every sender
// from waiting on the peer.

#include "core/GuiExecutor.h"
#include "core/Thread.h"
#include "dispatch/Connection.h"
#include "server/UploadFile.h"
#include "server/WebSocketSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

struct ssl_st;

namespace pb {

class THTTPSServerListeningThread;

/// The decision of a WebSocket upgrade that waits for an answer (the user's answer to a site
/// question), made by THTTPSServerThread::DeferUpgrade and kept by the side that decides. The
/// connection waits until Decide has run, its peer leaves, or it is stopped. Thread-safe; its lock
/// is a leaf.
class TUpgradeWait {
public:
    /// wake is called (under the wait's lock) once a decision is there.
    explicit TUpgradeWait(std::function<void()> wake = {})
        : m_wake(std::move(wake))
    {
    }

    /// GUI thread. When the connection still waits: runs decide, which may greet the page and give
    /// it a dispatcher, and hands its result (true: accepted) to the connection; returns true. False,
    /// without running decide, when the connection stopped waiting or was decided before. An
    /// exception from decide refuses the upgrade and reaches the caller.
    bool Decide(const std::function<bool()>& decide);
    /// True while the connection waits and nobody decides.
    bool Waiting() const;
    /// The decision, once made.
    std::optional<bool> Answer() const;
    /// Connection side: stops waiting; false when a decision is being made or was made.
    bool Abandon();

private:
    void Finish(bool accepted);

    enum class State { Waiting, Deciding, Decided, Abandoned };
    mutable std::mutex m_lock;
    State m_state = State::Waiting;
    bool m_accepted = false;
    std::function<void()> m_wake;
};

/// One accepted socket: TLS, the HTTP request head, the WebSocket upgrade and its messages. Runs
/// its own thread (4 MB stack), created by the listening thread and held by shared_ptr (the
/// listener's list holds one share; dispatchers reach the connection through weak references).
/// The protocol is a TWebSocketSession fed with the plaintext of an OpenSSL session over two
/// memory BIOs.
///
/// Sending never waits on the peer: a send puts its frame behind the frames not yet encrypted, and
/// frames are encrypted into the outbound queue while the queue stays within its bound; the bytes
/// go to the socket without blocking, and the connection's own thread drains the queue (and
/// encrypts more) when the socket is writable. So one message of any size reaches a page that
/// reads it. Frames waiting behind the one in progress beyond the bound, or a queue that makes no
/// progress for the send time-out, end the connection.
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
    /// Sends one message of parts; the parts are kept as they are until they are encrypted (a
    /// small message is joined with its frame head into one piece).
    void SendParts(bool binary, std::string first, std::vector<std::string> more) override;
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
    /// Bytes waiting to go out, encrypted or not yet; any thread.
    uint64_t QueuedBytes() const { return m_queuedBytes + m_pendingBytes; }
    /// GUI thread, only inside OnClientConnect: lets the upgrade decision wait for an answer. The
    /// connection then counts no more among the unfinished connections, nor against its address,
    /// but among those waiting (at most TLimits::maxWaiting), and waits without a time-out until
    /// the returned wait is decided, its peer leaves or it is stopped; OnClientConnect's own
    /// result no longer counts. Null when no more connections may wait (the caller refuses then).
    /// Throws std::logic_error outside OnClientConnect.
    std::shared_ptr<TUpgradeWait> DeferUpgrade();

    // Listener side.
    void Start();
    void Terminate();
    bool Finished() const { return m_finished; }
    void Join();

private:
    friend class THTTPSServerListeningThread; // reads what the choice of a silent connection needs

    // A frame waiting to be encrypted, in pieces that go as they are encrypted.
    struct TPendingFrame {
        std::deque<std::string> pieces;
        size_t bytes = 0;
    };

    void Run();
    void Serve();
    // Feeds received ciphertext to OpenSSL and the plaintext to the session; false on a fatal TLS
    // error.
    bool FeedTls(const char* data, size_t size);
    // Caller holds m_sendLock: moves what OpenSSL produced into the queue, or marks the
    // connection broken when the queue would pass its bound.
    void MoveOutputLocked();
    // Caller holds m_sendLock: encrypts waiting frames, in order, while the queue has room.
    void EncryptPendingLocked();
    // Any thread, without the send lock: sends what the socket takes now and wakes the
    // connection's thread for the rest.
    void Flush();
    // Sends from the queue until it is empty or the socket would block; true on progress.
    bool Drain();
    void QueueFrame(uint8_t opcode, std::string_view payload);
    // Puts a frame behind the waiting ones and encrypts what the queue has room for.
    void QueuePending(uint8_t opcode, TPendingFrame frame);
    void Wake();
    void PostStatus(uint8_t status);
    void LeaveHalfOpen();
    // When the last bytes arrived; none before the first. Any thread.
    std::optional<std::chrono::steady_clock::time_point> LastInput() const;
    // Connection thread: waits for the decision of m_upgradeWait; false when the connection was
    // stopped or its peer left first.
    bool AwaitDecision();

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
    const std::string m_peerKey;
    const bool m_localPeer;
    const std::chrono::steady_clock::time_point m_accepted;
    // Read by the listener when it looks for a silent connection to close.
    std::atomic<std::chrono::steady_clock::rep> m_lastInput { 0 }; // 0: nothing received yet
    std::atomic<bool> m_inDecision { false }; // OnClientConnect runs for this connection
    bool m_halfOpen = true; // connection thread: the handshake time-out applies
    std::shared_ptr<TUpgradeWait> m_upgradeWait; // set on the GUI thread inside OnClientConnect

    // Guards m_ssl, the BIOs and the order in which encrypted bytes join the queue.
    std::mutex m_sendLock;
    ssl_st* m_ssl = nullptr;
    bool m_upgraded = false; // under m_sendLock
    bool m_closeSent = false; // under m_sendLock
    // Frames not yet encrypted, in order; the front one is the message in progress. Under
    // m_sendLock.
    std::deque<TPendingFrame> m_pending;
    size_t m_pendingOffset = 0; // bytes of the front piece already encrypted
    std::atomic<uint64_t> m_pendingBytes { 0 };

    // Guards the queue and every write to the socket (always without blocking). A leaf, taken
    // after m_sendLock or alone.
    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    size_t m_queueOffset = 0; // bytes of the front chunk already sent
    // Chunks already sent, kept for the next records while frames wait to be encrypted: a long
    // message reuses the chunks it began with instead of allocating new ones on whichever thread
    // encrypts, which would leave freed blocks resident in every thread's heap.
    std::vector<std::string> m_spareChunks;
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

} // namespace pb
