/*
 * Reads and writes WebSocket frames on byte strings, with no I/O and no state kept between calls.
 * The decoder works on the start of a buffer and reports Incomplete until the whole head is there,
 * so a caller can retry from the same first byte once more has arrived. Masking is its own inverse
 * (XOR), so one routine serves both directions, and the whole-frame encoder runs it over the
 * payload it has just put behind the head.
 */
#include "server/WebSocketFrame.h"

#include <cstring>

namespace pb {

namespace {
bool IsKnownOpcode(uint8_t opcode)
{
    return opcode == wsContinuation || opcode == wsText || opcode == wsBinary || opcode == wsClose || opcode == wsPing
        || opcode == wsPong;
}
} // namespace

WsDecodeStatus DecodeWebSocketFrameHeader(
    std::string_view bytes, TWsFrameHeader& header, bool expectMasked, uint64_t maxPayload)
{
    // Cleared first, so nothing from an earlier call survives. The two lengths are filled in only
    // on Complete; after any other status they are 0.
    header = TWsFrameHeader {};
    if (bytes.size() < 2)
        return WsDecodeStatus::Incomplete;
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    const auto b1 = static_cast<uint8_t>(bytes[1]);
    header.fin = (b0 & 0x80) != 0;
    header.opcode = b0 & 0x0F;
    header.masked = (b1 & 0x80) != 0;
    // Checked as soon as two bytes are there, so a bad frame is refused without waiting for its
    // extended length or mask key.
    if ((b0 & 0x70) != 0 || !IsKnownOpcode(header.opcode) || header.masked != expectMasked)
        return WsDecodeStatus::Malformed;
    const bool control = (header.opcode & 0x08) != 0;
    uint64_t length = b1 & 0x7F;
    size_t pos = 2;
    if (length == 126) {
        if (bytes.size() < pos + 2)
            return WsDecodeStatus::Incomplete;
        // Big-endian: the bytes 01 00 give 256. A value below 126 would have fitted the 7-bit
        // field and is refused.
        length = (uint64_t { static_cast<uint8_t>(bytes[2]) } << 8) | static_cast<uint8_t>(bytes[3]);
        pos += 2;
        if (length < 126)
            return WsDecodeStatus::Malformed;
    } else if (length == 127) {
        if (bytes.size() < pos + 8)
            return WsDecodeStatus::Incomplete;
        length = 0;
        for (size_t i = 0; i < 8; ++i)
            length = (length << 8) | static_cast<uint8_t>(bytes[pos + i]);
        pos += 8;
        if ((length >> 63) != 0 || length <= 0xFFFF)
            return WsDecodeStatus::Malformed;
    }
    // Section 5.5: control frames are never fragmented and carry at most 125 bytes.
    if (control && (!header.fin || length > 125))
        return WsDecodeStatus::Malformed;
    if (header.masked) {
        if (bytes.size() < pos + 4)
            return WsDecodeStatus::Incomplete;
        for (size_t i = 0; i < 4; ++i)
            header.mask[i] = static_cast<uint8_t>(bytes[pos + i]);
        pos += 4;
    }
    // Compared before any payload is needed: the announced length alone decides.
    if (length > maxPayload)
        return WsDecodeStatus::TooLarge;
    header.payloadLength = length;
    header.headerLength = pos;
    return WsDecodeStatus::Complete;
}

void MaskWebSocketPayload(char* data, size_t size, const std::array<uint8_t, 4>& mask, uint64_t offset)
{
    // Eight bytes at a time (uploads pass through here whole): the mask turned to the offset and
    // repeated, applied through memcpy so that neither alignment nor byte order matters.
    std::array<uint8_t, 8> pattern {};
    // With offset 5 the pattern starts at mask[1], so a payload handled in pieces gets the same
    // bytes as one handled whole, provided each piece passes its own offset.
    for (size_t k = 0; k < pattern.size(); ++k)
        pattern[k] = mask[(offset + k) & 3];
    uint64_t word = 0;
    std::memcpy(&word, pattern.data(), sizeof word);
    size_t i = 0;
    for (; i + sizeof word <= size; i += sizeof word) {
        uint64_t value = 0;
        std::memcpy(&value, data + i, sizeof value);
        value ^= word;
        std::memcpy(data + i, &value, sizeof value);
    }
    // The up to seven bytes left over; i is a multiple of 8 when this loop starts, so i & 7
    // continues the pattern from its beginning.
    for (; i < size; ++i)
        data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ pattern[i & 7]);
}

std::string EncodeWebSocketFrameHead(uint8_t opcode, bool fin, uint64_t size, const std::array<uint8_t, 4>* mask)
{
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (size < 126) {
        out.push_back(static_cast<char>(maskBit | size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    if (mask)
        out.append(reinterpret_cast<const char*>(mask->data()), 4);
    return out;
}

std::string EncodeWebSocketFrame(uint8_t opcode, bool fin, std::string_view payload, const std::array<uint8_t, 4>* mask)
{
    std::string out = EncodeWebSocketFrameHead(opcode, fin, payload.size(), mask);
    out.reserve(out.size() + payload.size());
    const size_t start = out.size();
    out.append(payload);
    if (mask)
        MaskWebSocketPayload(out.data() + start, payload.size(), *mask, 0);
    return out;
}

std::string WebSocketClosePayload(uint16_t code)
{
    // High byte first: 1000 (0x03E8) becomes 03 E8.
    return std::string { static_cast<char>(code >> 8), static_cast<char>(code & 0xFF) };
}

} // namespace pb
