#pragma once

// The protocol of one server connection after TLS: the HTTP request head, the WebSocket upgrade
// (RFC 6455 section 4.2), frames and messages (section 5), and the closing handshake (section 7).
// A pure state machine: plaintext bytes go in, events and plaintext bytes come out through
// TWebSocketSessionEvents; it owns no socket, no thread and no file, so tests and the fuzzer drive
// it without a network.

#include "server/HttpRequestParser.h"
#include "server/WebSocketFrame.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

/// What a binary sink answers for a piece of a binary message.
enum class TSinkResult { Stored, TooBig, Failed };

/// The session's counterpart: the connection. Every call runs on the thread that feeds the session.
class TWebSocketSessionEvents {
public:
    virtual ~TWebSocketSessionEvents() = default;

    /// A request head arrived (before any answer to it).
    virtual void OnRequestHead(const THttpRequest& request) = 0;
    /// The 101 answer has been sent; true accepts the page, false refuses it (close 403).
    virtual bool OnUpgrade() = 0;
    /// One complete, non-empty text message.
    virtual void OnText(std::string text) = 0;
    /// The next piece of the binary message in progress (unmasked, never empty). TooBig closes with
    /// 1009, Failed with 1011.
    virtual TSinkResult OnBinaryData(const char* data, size_t size) = 0;
    /// A binary frame with data started (one per such frame; empty frames report nothing).
    virtual void OnBinaryFrame() = 0;
    /// The binary message in progress is complete (also when all its frames were empty).
    virtual void OnBinaryEnd() = 0;
    /// The message in progress was abandoned (a protocol error or a limit); its data goes away.
    virtual void OnMessageAborted() = 0;
    /// Plaintext to send: an HTTP answer (upgraded true for the 101 answer) ...
    virtual void SendHttp(std::string_view response, bool upgraded) = 0;
    /// ... or one whole frame.
    virtual void SendFrame(uint8_t opcode, std::string_view payload) = 0;
};

/// One connection's protocol state. Feed it decrypted bytes; it calls its events synchronously.
/// Not thread-safe: one thread feeds it.
class TWebSocketSession {
public:
    enum class State {
        Http, ///< waiting for the request head
        Open, ///< upgraded; frames flow
        Closing, ///< our close frame went out; input is skipped until the peer's close
        Closed, ///< the closing handshake is done (or cannot be): close the TCP connection now
        Linger, ///< no upgrade (no "Origin", a 400 answer, a malformed head): close gracefully
    };

    /// Text messages held in memory at most; larger ones close with 1009 (binary ones go to the sink).
    static constexpr uint64_t kMaxTextMessage = 4ull * 1024 * 1024;

    explicit TWebSocketSession(TWebSocketSessionEvents& events, uint64_t maxTextMessage = kMaxTextMessage)
        : m_events(events)
        , m_maxText(maxTextMessage)
    {
    }

    /// Takes more decrypted bytes and processes what is complete.
    void Feed(std::string_view bytes);
    /// The same in two steps, without a copy: append the bytes to Input(), then call Process().
    std::string& Input() { return m_input; }
    void Process();
    /// Sends a close frame with code and goes to Closing (only while open).
    void Close(uint16_t code);

    State CurrentState() const { return m_state; }
    /// True once the upgrade was answered with 101.
    bool Upgraded() const { return m_upgraded; }
    /// Bytes held for a frame head or a request head that is not complete yet, plus a text message.
    size_t BufferedBytes() const { return m_input.size() + m_text.size(); }

private:
    void ProcessHead();
    // The head of the next frame, at m_pos (clients mask their frames).
    WsDecodeStatus DecodeNextHeader(TWsFrameHeader& header) const;
    void ProcessFrames();
    void SkipFrames();
    void FrameEnded();
    // Sends our close frame; skippable: the frame in progress has a known length, so the peer's
    // close can still be found after it.
    void CloseWith(uint16_t code, bool skippable);

    TWebSocketSessionEvents& m_events;
    const uint64_t m_maxText;
    State m_state = State::Http;
    bool m_upgraded = false;
    std::string m_input;
    size_t m_pos = 0; // bytes of m_input already taken

    // The frame in progress.
    bool m_inFrame = false;
    uint8_t m_frameOpcode = 0;
    bool m_frameFin = false;
    std::array<uint8_t, 4> m_frameMask {};
    uint64_t m_frameRemaining = 0;
    uint64_t m_frameOffset = 0;
    // While closing: true as long as the frame boundaries are known, so the peer's close is seen.
    bool m_inStep = true;

    uint8_t m_messageOpcode = 0; // opcode of the data message in progress, 0 when none
    std::string m_text;
    std::string m_control;
};

/// Sec-WebSocket-Accept for a Sec-WebSocket-Key (RFC 6455 section 4.2.2 step 5.4).
std::string ComputeWebSocketAccept(std::string_view key);

} // namespace pb
