#pragma once

#include "server/WebSocketFrame.h"
#include <chrono>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

namespace pb::test {

/// A raw TLS WebSocket client for tests, built on OpenSSL and the server's own frame codec (common
/// client libraries refuse the close code 403). Blocking, and every read and write is bounded by
/// the time-out, so a test can never hang. One thread at a time.
class TestWsClient {
public:
    struct Frame {
        uint8_t opcode = 0;
        bool fin = false;
        std::string payload;
    };

    explicit TestWsClient(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~TestWsClient();
    TestWsClient(const TestWsClient&) = delete;
    TestWsClient& operator=(const TestWsClient&) = delete;

    /// A small receive buffer, before Connect (for tests where the client stops reading).
    void SetReceiveBuffer(int bytes) { m_receiveBuffer = bytes; }
    /// The local address to connect from, before Connect (another loopback address stands in
    /// for a peer on the network).
    void SetSourceAddress(std::string address) { m_source = std::move(address); }
    /// The time-out of every read and write from now on.
    void SetTimeout(std::chrono::milliseconds timeout);
    /// TCP connection to host:port and the TLS handshake; false on failure.
    bool Connect(int port, const std::string& host = "127.0.0.1");
    /// Sends the bytes through TLS.
    bool SendRaw(std::string_view bytes);
    /// Sends a GET with the upgrade headers and extraHeaders (lines ending in CRLF), and returns the
    /// response head ("" when none came).
    std::string Upgrade(const std::string& path, const std::string& extraHeaders);
    /// The header line "Origin: <origin>\r\n".
    static std::string OriginLine(const std::string& origin) { return "Origin: " + origin + "\r\n"; }
    /// Sends one masked frame.
    bool SendFrame(uint8_t opcode, std::string_view payload, bool fin = true);
    /// The next frame, or nothing on a time-out, a closed session or a malformed frame.
    std::optional<Frame> ReadFrame();
    /// Reads the next frame without holding its payload: each part of it goes to sink with its
    /// offset as it arrives. The frame's head, or nothing on a time-out, a closed session or a
    /// malformed frame (sink may have had parts of it).
    std::optional<TWsFrameHeader> ReadFrameInParts(
        const std::function<void(std::string_view part, uint64_t offset)>& sink);
    /// The payload of the next frame when it is a text frame.
    std::optional<std::string> ReadText();
    /// Up to count decrypted bytes (fewer when the session ends or the time-out passes).
    std::string ReadRaw(size_t count);
    /// Reads until the peer ends the session; returns what came before. closed tells whether the
    /// end came (rather than the time-out).
    std::string ReadUntilClosed(bool& closed);
    void Close();
    int Socket() const { return m_socket; }

private:
    // Reads more decrypted bytes into m_buffer; false at the end of the session or on a time-out.
    bool Fill();

    std::chrono::milliseconds m_timeout;
    int m_receiveBuffer = 0;
    std::string m_source;
    int m_socket = -1;
    ssl_ctx_st* m_context = nullptr;
    ssl_st* m_ssl = nullptr;
    std::string m_buffer;
    bool m_ended = false;
};

} // namespace pb::test
