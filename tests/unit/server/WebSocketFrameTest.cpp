/*
 * Checks the WebSocket frame encoder, the header decoder, the masking and the accept key, against
 * fixed bytes and against each other. Round-trip tests encode a payload, decode the head, then
 * unmask the body in place with the mask taken from that head. Malformed heads are fed as raw
 * bytes from a parameterised table. The tests share nothing but a constant mask.
 */
#include "server/WebSocketFrame.h"
#include "server/ServerThread.h"

#include <gtest/gtest.h>

using namespace pb;

namespace {

// The RFC example below needs exactly these bytes: 'H' (0x48) XOR 0x37 gives the 0x7F that follows
// the mask there.
const std::array<uint8_t, 4> kMask = { 0x37, 0xFA, 0x21, 0x3D };

TEST(WebSocketFrameTest, RefusalCloseFrameIsExactBytes)
{
    // 0x88 is FIN plus the close opcode and 0x02 the payload length; the status goes out high byte
    // first, so 0x0193 is 403.
    EXPECT_EQ(EncodeWebSocketFrame(wsClose, true, WebSocketClosePayload(wsCloseForbidden)),
        std::string("\x88\x02\x01\x93", 4));
}

TEST(WebSocketFrameTest, MaskedFrameOfRfcExample)
{
    // RFC 6455 section 5.7: a single-frame masked text message "Hello".
    EXPECT_EQ(EncodeWebSocketFrame(wsText, true, "Hello", &kMask),
        std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
}

TEST(WebSocketFrameTest, RoundTripsEveryLengthForm)
{
    // The sizes stand on both sides of each switch of length form: up to 125 in the second byte,
    // up to 65535 in 16 bits, above that in 64 bits.
    for (const size_t size : { size_t { 0 }, size_t { 125 }, size_t { 126 }, size_t { 65535 }, size_t { 65536 } }) {
        const std::string payload(size, 'x');
        const std::string frame = EncodeWebSocketFrame(wsBinary, false, payload, &kMask);
        TWsFrameHeader header;
        ASSERT_EQ(DecodeWebSocketFrameHeader(frame, header, true, 1 << 20), WsDecodeStatus::Complete) << size;
        EXPECT_EQ(header.payloadLength, size);
        EXPECT_FALSE(header.fin);
        EXPECT_EQ(header.opcode, wsBinary);
        std::string body = frame.substr(header.headerLength);
        ASSERT_EQ(body.size(), size);
        // Unmasking in two pieces gives the same bytes as in one.
        MaskWebSocketPayload(body.data(), body.size() / 2, header.mask, 0);
        // The last argument keeps the mask in step: for 125 bytes the first piece ends at 62, so
        // this one starts with mask byte 62 mod 4 = 2.
        MaskWebSocketPayload(
            body.data() + body.size() / 2, body.size() - body.size() / 2, header.mask, body.size() / 2);
        EXPECT_EQ(body, payload);
        // Every prefix of the head is incomplete.
        for (size_t cut = 0; cut < header.headerLength; ++cut)
            EXPECT_EQ(
                DecodeWebSocketFrameHeader(frame.substr(0, cut), header, true, 1 << 20), WsDecodeStatus::Incomplete);
    }
}

TEST(WebSocketFrameTest, MaskingMatchesTheByteRuleAtEveryOffsetAndLength)
{
    // Byte i of a payload is XORed with mask byte i mod 4, however the payload is cut.
    std::string payload(40, '\0');
    // 37 is odd, so the 40 bytes all differ and a byte taken from the wrong place shows up.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 37 + 11);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t size = 0; start + size <= payload.size(); ++size) {
            std::string bytes = payload.substr(start, size);
            MaskWebSocketPayload(bytes.data(), bytes.size(), kMask, start);
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(
                    static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(payload[start + i]) ^ kMask[(start + i) % 4])
                    << "start " << start << ", size " << size << ", byte " << i;
        }
    }
}

// One head that the decoder must refuse, with the status it must give.
struct BadFrame {
    const char* name;
    std::string bytes;
    bool expectMasked;
    WsDecodeStatus status;
};

void PrintTo(const BadFrame& c, std::ostream* os)
{
    *os << c.name;
}

class BadFrameTest : public ::testing::TestWithParam<BadFrame> { };

TEST_P(BadFrameTest, IsRefused)
{
    TWsFrameHeader header;
    EXPECT_EQ(DecodeWebSocketFrameHeader(GetParam().bytes, header, GetParam().expectMasked, 1000), GetParam().status);
}

// The explicit lengths keep the zero bytes, which would otherwise end the literals. "long ping"
// announces 0x7E = 126 bytes and stops before its mask, so the refusal cannot wait for the rest of
// the head. "over the limit" announces 0x0400 = 1024 against the limit of 1000.
INSTANTIATE_TEST_SUITE_P(Cases, BadFrameTest,
    ::testing::Values(BadFrame { "reserved bit", std::string("\xC1\x80\0\0\0\0", 6), true, WsDecodeStatus::Malformed },
        BadFrame { "unknown opcode", std::string("\x83\x80\0\0\0\0", 6), true, WsDecodeStatus::Malformed },
        BadFrame { "unmasked from a client", std::string("\x81\x00", 2), true, WsDecodeStatus::Malformed },
        BadFrame { "masked from a server", std::string("\x81\x80\0\0\0\0", 6), false, WsDecodeStatus::Malformed },
        BadFrame { "fragmented ping", std::string("\x09\x80\0\0\0\0", 6), true, WsDecodeStatus::Malformed },
        BadFrame { "long ping", std::string("\x89\xFE\x00\x7E", 4), true, WsDecodeStatus::Malformed },
        BadFrame { "16-bit length not shortest", std::string("\x82\xFE\x00\x10", 4), true, WsDecodeStatus::Malformed },
        BadFrame { "64-bit length not shortest", std::string("\x82\xFF\0\0\0\0\0\0\xFF\xFF", 10), true,
            WsDecodeStatus::Malformed },
        BadFrame {
            "64-bit length top bit", std::string("\x82\xFF\x80\0\0\0\0\0\0\0", 10), true, WsDecodeStatus::Malformed },
        BadFrame { "over the limit", std::string("\x82\xFE\x04\x00\0\0\0\0", 8), true, WsDecodeStatus::TooLarge }));

TEST(WebSocketFrameTest, AcceptKeyOfRfcExample)
{
    // RFC 6455 section 1.3.
    EXPECT_EQ(ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
