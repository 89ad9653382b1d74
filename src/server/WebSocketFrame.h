#pragma once

// WebSocket framing (RFC 6455 section 5): a frame-head decoder as a pure function, payload
// masking, and a frame encoder.
//
// Our own codec rather than wslay: the server must send a close frame with the status code 403,
// which RFC 6455 section 7.4 does not list, and wslay's receive path fails any close frame whose
// code lies outside 1000-1011/3000-4999 (wslay_event_is_valid_status_code), so the test client
// cannot be built on it either; binary payloads must go to the upload file piece by piece as they
// are decrypted, under our own buffer and lock discipline, which wslay's callback-driven I/O does
// not fit; and a pure decoder can be fuzzed on its own. The codec is small and needs no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

/// Opcodes of RFC 6455 section 5.2.
enum WsOpcode : uint8_t {
    wsContinuation = 0x0,
    wsText = 0x1,
    wsBinary = 0x2,
    wsClose = 0x8,
    wsPing = 0x9,
    wsPong = 0xA,
};

/// Status codes of close frames that this server sends (RFC 6455 section 7.4.1, and 403 for a
/// refused page, which the page's script reads from the close event).
enum WsCloseCode : uint16_t {
    wsCloseNormal = 1000,
    wsCloseProtocolError = 1002,
    wsCloseInvalidData = 1007,
    wsCloseTooBig = 1009,
    wsCloseInternalError = 1011,
    wsCloseForbidden = 403,
};

struct TWsFrameHeader {
    bool fin = false;
    uint8_t opcode = 0;
    bool masked = false;
    std::array<uint8_t, 4> mask {};
    uint64_t payloadLength = 0;
    size_t headerLength = 0; ///< bytes of the frame head, mask key included
};

enum class WsDecodeStatus { Incomplete, Complete, Malformed, TooLarge };

/// Decodes the frame head at the start of bytes. Malformed: reserved bits set, an unknown opcode,
/// a fragmented or over-long (over 125 bytes) control frame, a length not in its shortest form or
/// with the top bit set, or a mask bit other than expectMasked (clients mask, servers do not,
/// section 5.1). TooLarge: a payload longer than maxPayload. Pure function; never throws.
WsDecodeStatus DecodeWebSocketFrameHeader(
    std::string_view bytes, TWsFrameHeader& header, bool expectMasked, uint64_t maxPayload);

/// Applies (or removes) the mask to data, which starts at byte offset of the frame's payload.
void MaskWebSocketPayload(char* data, size_t size, const std::array<uint8_t, 4>& mask, uint64_t offset);

/// The head of a frame whose payload has size bytes, with the mask key when given.
std::string EncodeWebSocketFrameHead(
    uint8_t opcode, bool fin, uint64_t size, const std::array<uint8_t, 4>* mask = nullptr);

/// One whole frame: head and payload, masked with mask when given (a client's frames).
std::string EncodeWebSocketFrame(
    uint8_t opcode, bool fin, std::string_view payload, const std::array<uint8_t, 4>* mask = nullptr);

/// The payload of a close frame with a status code and no reason.
std::string WebSocketClosePayload(uint16_t code);

} // namespace pb
