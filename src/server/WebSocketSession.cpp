#include "server/WebSocketSession.h"

#include "core/AppUtils.h"
#include "core/Base64.h"

#include <algorithm>
#include <openssl/sha.h>

namespace pb {

namespace {

// Binary frames have no length limit of their own: the sink bounds the message.
constexpr uint64_t kMaxFramePayload = uint64_t { 1 } << 62;

bool IsControl(uint8_t opcode)
{
    return (opcode & 0x08) != 0;
}

} // namespace

// Hashes the key as the text that was sent, not its decoded 16 bytes. The 20 raw digest bytes, not
// their hexadecimal form, become 28 Base64 characters.
std::string ComputeWebSocketAccept(std::string_view key)
{
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void TWebSocketSession::Feed(std::string_view bytes)
{
    m_input.append(bytes);
    Process();
}

void TWebSocketSession::Process()
{
    if (m_state == State::Closed || m_state == State::Linger) {
        m_input.clear(); // nothing more is read: the connection is going away
        return;
    }
    if (m_state == State::Http)
        ProcessHead();
    if (m_state == State::Open)
        ProcessFrames();
    if (m_state == State::Closing)
        SkipFrames();
    if (m_state == State::Closed || m_state == State::Linger) {
        m_input.clear();
        m_pos = 0;
    } else {
        m_input.erase(0, m_pos);
        m_pos = 0;
    }
}

void TWebSocketSession::ProcessHead()
{
    THttpRequest request;
    const HttpParseStatus status = ParseHttpRequestHead(std::string_view(m_input).substr(m_pos), request);
    if (status == HttpParseStatus::Incomplete)
        return;
    if (status != HttpParseStatus::Complete) {
        m_state = State::Linger;
        return;
    }
    m_pos += request.headLength;
    m_events.OnRequestHead(request);
    if (RequestOrigin(request).empty()) {
        // No answer at all: the socket is closed gracefully.
        m_state = State::Linger;
        return;
    }
    // RFC 6455 section 4.2.1: what makes a request an opening handshake.
    const std::string* key = request.Find("Sec-WebSocket-Key");
    const std::string* version = request.Find("Sec-WebSocket-Version");
    const auto decodedKey = key ? DecodeBase64(*key) : std::nullopt;
    const bool upgrade = request.method == "GET" && request.version == "HTTP/1.1"
        && request.HasToken("Upgrade", "websocket") && request.HasToken("Connection", "Upgrade") && decodedKey
        && decodedKey->size() == 16 && version && *version == "13";
    if (!upgrade) {
        m_events.SendHttp("HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n",
            false);
        m_state = State::Linger;
        return;
    }
    m_events.SendHttp("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: "
            + ComputeWebSocketAccept(*key) + "\r\n\r\n",
        true);
    m_upgraded = true;
    m_state = State::Open;
    if (!m_events.OnUpgrade())
        CloseWith(wsCloseForbidden, true);
}

// Does nothing outside Open, so a repeated call sends no second close frame.
void TWebSocketSession::Close(uint16_t code)
{
    if (m_state == State::Open)
        CloseWith(code, true);
}

// skippable tells whether m_pos, m_inFrame and m_frameRemaining still describe the input, so that
// SkipFrames can find the next head. It is false when a head could not be decoded, as the frame's
// end is then unknown.
void TWebSocketSession::CloseWith(uint16_t code, bool skippable)
{
    // Zero means that no message is open. An unfinished one is dropped and reported before the
    // close frame is sent.
    if (m_messageOpcode != 0) {
        m_messageOpcode = 0;
        m_text.clear();
        m_text.shrink_to_fit();
        m_events.OnMessageAborted();
    }
    m_events.SendFrame(wsClose, WebSocketClosePayload(code));
    m_state = State::Closing;
    m_inStep = skippable;
}

WsDecodeStatus TWebSocketSession::DecodeNextHeader(TWsFrameHeader& header) const
{
    return DecodeWebSocketFrameHeader(std::string_view(m_input).substr(m_pos), header, true, kMaxFramePayload);
}

void TWebSocketSession::ProcessFrames()
{
    while (m_state == State::Open) {
        // When m_inFrame is already set, an earlier call took the head and this one goes on with
        // the payload.
        if (!m_inFrame) {
            TWsFrameHeader header;
            const WsDecodeStatus status = DecodeNextHeader(header);
            if (status == WsDecodeStatus::Incomplete)
                return;
            if (status != WsDecodeStatus::Complete) {
                // An unmasked frame, reserved bits, an unknown opcode, a control frame that is
                // fragmented or over 125 bytes (RFC 6455 sections 5.1, 5.2, 5.5).
                CloseWith(status == WsDecodeStatus::TooLarge ? wsCloseTooBig : wsCloseProtocolError, false);
                return;
            }
            m_pos += header.headerLength;
            m_inFrame = true;
            m_frameOpcode = header.opcode;
            m_frameFin = header.fin;
            m_frameMask = header.mask;
            m_frameRemaining = header.payloadLength;
            m_frameOffset = 0;
            m_control.clear();
            if (!IsControl(header.opcode)) {
                // RFC 6455 section 5.4: continuations only inside a message, new messages only
                // outside; control frames may come between the fragments.
                if ((header.opcode == wsContinuation) != (m_messageOpcode != 0)) {
                    CloseWith(wsCloseProtocolError, true);
                    return;
                }
                if (header.opcode != wsContinuation)
                    m_messageOpcode = header.opcode;
                // Judged from the head, before any payload is stored, and over all fragments: with
                // a limit of 100 and 60 bytes held, a 41-byte fragment is refused.
                if (m_messageOpcode == wsText && m_text.size() + header.payloadLength > m_maxText) {
                    CloseWith(wsCloseTooBig, true);
                    return;
                }
                if (m_messageOpcode == wsBinary && header.payloadLength > 0)
                    m_events.OnBinaryFrame();
            }
        }
        const size_t available = m_input.size() - m_pos;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_frameRemaining, available));
        if (take > 0) {
            char* data = m_input.data() + m_pos;
            // Unmasked in place, and m_pos then moves on so that no byte is unmasked twice. If a
            // payload arrives as 5 and then 7 bytes, the second piece has offset 5 and starts with
            // mask byte 1.
            MaskWebSocketPayload(data, take, m_frameMask, m_frameOffset);
            m_pos += take;
            m_frameRemaining -= take;
            m_frameOffset += take;
            if (IsControl(m_frameOpcode)) {
                m_control.append(data, take);
            } else if (m_messageOpcode == wsText) {
                m_text.append(data, take);
            } else {
                // The counters have moved past this piece already, so after a refusal SkipFrames
                // can step over the rest of the frame.
                const TSinkResult result = m_events.OnBinaryData(data, take);
                if (result != TSinkResult::Stored) {
                    CloseWith(result == TSinkResult::TooBig ? wsCloseTooBig : wsCloseInternalError, true);
                    return;
                }
            }
        }
        // Bytes are still missing, so wait for more input. An empty frame passes straight through
        // and ends now.
        if (m_frameRemaining != 0)
            return;
        m_inFrame = false;
        FrameEnded();
    }
}

void TWebSocketSession::FrameEnded()
{
    switch (m_frameOpcode) {
    case wsPing:
        m_events.SendFrame(wsPong, m_control);
        return;
    case wsPong:
        return;
    case wsClose:
        // RFC 6455 section 5.5.1: answer with a close frame echoing the code; then the server
        // closes the TCP connection first (section 7.1.1).
        m_events.SendFrame(
            wsClose, m_control.size() >= 2 ? std::string_view(m_control).substr(0, 2) : std::string_view());
        m_state = State::Closed;
        return;
    default:
        break;
    }
    if (!m_frameFin)
        return;
    const uint8_t opcode = m_messageOpcode;
    m_messageOpcode = 0;
    if (opcode == wsText) {
        std::string text;
        text.swap(m_text);
        // RFC 6455 section 8.1: a text message that is not UTF-8 fails the connection with 1007.
        if (!IsValidUtf8(text)) {
            CloseWith(wsCloseInvalidData, true);
            return;
        }
        if (!text.empty())
            m_events.OnText(std::move(text));
    } else if (opcode == wsBinary) {
        m_events.OnBinaryEnd();
    }
}

void TWebSocketSession::SkipFrames()
{
    // After our close frame nothing is unmasked or kept; only frame heads are read, to see the
    // peer's close (RFC 6455 section 7.1.1). Once out of step, everything is dropped.
    while (m_state == State::Closing) {
        if (!m_inStep) {
            m_pos = m_input.size();
            return;
        }
        if (!m_inFrame) {
            TWsFrameHeader header;
            switch (DecodeNextHeader(header)) {
            case WsDecodeStatus::Incomplete:
                return;
            case WsDecodeStatus::Complete:
                break;
            default:
                // The continue goes back to the loop, whose next round discards the whole input.
                m_inStep = false;
                continue;
            }
            // The head is enough: the payload is not awaited, and no answer is due since our close
            // frame went first.
            if (header.opcode == wsClose) {
                m_state = State::Closed;
                return;
            }
            m_pos += header.headerLength;
            m_inFrame = true;
            m_frameRemaining = header.payloadLength;
        }
        // A frame that was cut short when closing began is finished here first, through the fields
        // that ProcessFrames left.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_frameRemaining, m_input.size() - m_pos));
        m_pos += take;
        m_frameRemaining -= take;
        if (m_frameRemaining != 0)
            return;
        m_inFrame = false;
    }
}

} // namespace pb
