// Fuzzes the frame-head decoder: no input may crash it, and every decoded head re-encodes to the
// same head bytes (the decoder accepts only the shortest length form).

#include "server/WebSocketFrame.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool masked : { true, false }) {
        pb::TWsFrameHeader header;
        if (pb::DecodeWebSocketFrameHeader(bytes, header, masked, uint64_t { 1 } << 20) != pb::WsDecodeStatus::Complete)
            continue;
        if (header.headerLength > size || header.headerLength < 2 || header.headerLength > 14)
            std::abort();
        const size_t available = std::min<uint64_t>(header.payloadLength, size - header.headerLength);
        std::string payload(bytes.substr(header.headerLength, available));
        pb::MaskWebSocketPayload(payload.data(), payload.size(), header.mask, 0);
        if (available == header.payloadLength) {
            const std::string again
                = pb::EncodeWebSocketFrame(header.opcode, header.fin, payload, masked ? &header.mask : nullptr);
            if (again != bytes.substr(0, header.headerLength + header.payloadLength))
                std::abort();
        }
    }
    return 0;
}
