// The connection protocol without a socket: request heads, the upgrade, frames, limits and the
// closing handshake, driven through TWebSocketSession with a recording counterpart.

#include "server/WebSocketSession.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace pb;

namespace {

// Used for every client frame here, and copied raw into the hand-built head of the oversized text.
const std::array<uint8_t, 4> kMask = { 0x11, 0x22, 0x33, 0x44 };
// The key is the RFC 6455 sample, so the accept value in the expected 101 answer is fixed;
// changing one means changing the other.
const std::string kUpgrade
    = "GET /ws HTTP/1.1\r\nHost: localhost\r\nOrigin: https://page.example\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";

// A frame as a client sends it. With fin false it opens or continues a fragmented message.
std::string Masked(uint8_t opcode, std::string_view payload, bool fin = true)
{
    return EncodeWebSocketFrame(opcode, fin, payload, &kMask);
}

std::string Close(uint16_t code)
{
    // No mask, because this is the frame expected from the session's side of the connection.
    return EncodeWebSocketFrame(wsClose, true, WebSocketClosePayload(code));
}

// Records what the session asks for, as one readable log line per event, and the bytes it sends.
class Recorder : public TWebSocketSessionEvents {
public:
    void OnRequestHead(const THttpRequest& request) override { log += "head " + request.target + ";"; }
    bool OnUpgrade() override
    {
        log += "upgrade;";
        // False stands for a page that is refused; the session then still upgrades, but closes
        // with 403.
        return accept;
    }
    void OnText(std::string text) override { log += "text " + text + ";"; }
    TSinkResult OnBinaryData(const char* data, size_t size) override
    {
        // The bytes are stored before the limit is checked, so a refused piece stays in the buffer
        // until OnMessageAborted clears it.
        binary.append(data, size);
        return binary.size() > binaryLimit ? TSinkResult::TooBig : TSinkResult::Stored;
    }
    void OnBinaryFrame() override { ++binaryFrames; }
    void OnBinaryEnd() override
    {
        // Only the joined message is logged, not its pieces, so the log is the same however the
        // input was cut.
        log += "binary " + binary + ";";
        binary.clear();
    }
    void OnMessageAborted() override
    {
        log += "aborted;";
        binary.clear();
    }
    // HTTP answers and frames go into one string, so the tests also check their order.
    void SendHttp(std::string_view response, bool) override { sent += response; }
    void SendFrame(uint8_t opcode, std::string_view payload) override
    {
        // Encoded without a mask, as a server must send it, and each time as a whole frame.
        sent += EncodeWebSocketFrame(opcode, true, payload);
    }

    bool accept = true;
    size_t binaryLimit = SIZE_MAX;
    // Counted apart from the log, so that the log stays independent of how a message was split
    // into frames.
    int binaryFrames = 0;
    std::string log;
    std::string sent;
    std::string binary;
};

// One conversation and everything it must cause: events, bytes sent and the state at the end.
struct SessionCase {
    const char* name;
    std::string request; // the request head; kUpgrade when empty
    std::string frames; // fed after the head, in one piece and again byte by byte
    std::string log; // the events after the upgrade's
    std::string sent; // the bytes sent after the 101 answer
    TWebSocketSession::State state;
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string k101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
// Expected for a request that has an origin but asks for no upgrade; the session ends in Linger,
// not Closed.
const std::string k400
    = "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
using State = TWebSocketSession::State;

class SessionTableTest : public ::testing::TestWithParam<SessionCase> { };

TEST_P(SessionTableTest, AnswersAsTheProtocolSays)
{
    const SessionCase& c = GetParam();
    // Each case runs twice with a new session. The second run cuts the input at every byte, so a
    // head, a mask or a UTF-8 character that arrives in pieces must give the same result.
    for (const bool bytewise : { false, true }) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "in one piece");
        Recorder recorder;
        recorder.binaryLimit = 1000;
        // The case with two text fragments of 40 bytes relies on this 64: the first fits, the
        // total of 80 does not. The 2000-byte binary case goes past the recorder's 1000.
        TWebSocketSession session(recorder, 64);
        const std::string input = (c.request.empty() ? kUpgrade : c.request) + c.frames;
        if (bytewise) {
            for (const char byte : input)
                session.Feed(std::string_view(&byte, 1));
        } else {
            session.Feed(input);
        }
        std::string log = recorder.log;
        const std::string head = "head /ws;";
        // The head is reported even for requests that are not upgraded, so every case must begin
        // with it. Without it the erase below would cut away other events.
        ASSERT_EQ(log.rfind(head, 0), 0u) << log;
        log.erase(0, head.size());
        EXPECT_EQ(log, c.log);
        std::string sent = recorder.sent;
        // Cases that never upgrade keep their whole output, so the 400 answer, or silence, is
        // compared in full.
        if (sent.rfind(k101, 0) == 0)
            sent.erase(0, k101.size());
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(session.CurrentState(), c.state);
    }
}

// A masked text head in the 64-bit length form: 0x400001 is 4 MiB plus one byte, the smallest
// length over the default limit.
const std::string kBigTextHead = std::string("\x81\xFF", 2) + std::string("\x00\x00\x00\x00\x00\x40\x00\x01", 8)
    + std::string(reinterpret_cast<const char*>(kMask.data()), 4);

// "aborted" is expected where an accepted fragment had left a message open, or where the sink
// refused data; a bad text in a single frame closes without it. In "a\xC3(" the 0xC3 needs a
// continuation byte and '(' is none, while \xED\xA0\x80 would be the surrogate U+D800. The split
// "caf\xC3" is valid only together with the next fragment, so it must not be judged alone.
INSTANTIATE_TEST_SUITE_P(Cases, SessionTableTest,
    ::testing::Values(SessionCase { "text message", "", Masked(wsText, "hi"), "upgrade;text hi;", "", State::Open },
        SessionCase { "fragmented text with a ping between the fragments", "",
            Masked(wsText, "he", false) + Masked(wsPing, "p") + Masked(wsContinuation, "llo"), "upgrade;text hello;",
            EncodeWebSocketFrame(wsPong, true, "p"), State::Open },
        SessionCase { "binary message in parts with empty ones", "",
            Masked(wsBinary, "ab", false) + Masked(wsContinuation, "", false) + Masked(wsContinuation, "c"),
            "upgrade;binary abc;", "", State::Open },
        SessionCase { "text that is not UTF-8", "", Masked(wsText, "a\xC3(") + Masked(wsText, "late"), "upgrade;",
            Close(wsCloseInvalidData), State::Closing },
        SessionCase { "text with a UTF-16 surrogate", "", Masked(wsText, "\xED\xA0\x80"), "upgrade;",
            Close(wsCloseInvalidData), State::Closing },
        SessionCase { "text with a character split between fragments", "",
            Masked(wsText, "caf\xC3", false) + Masked(wsContinuation, "\xA9 \xF0\x9F\x96\xA8"),
            "upgrade;text caf\xC3\xA9 \xF0\x9F\x96\xA8;", "", State::Open },
        SessionCase { "unmasked frame", "", EncodeWebSocketFrame(wsText, true, "hi"), "upgrade;",
            Close(wsCloseProtocolError), State::Closing },
        SessionCase { "stray continuation", "", Masked(wsContinuation, "x"), "upgrade;", Close(wsCloseProtocolError),
            State::Closing },
        SessionCase { "new message inside a message", "", Masked(wsBinary, "a", false) + Masked(wsText, "b"),
            "upgrade;aborted;", Close(wsCloseProtocolError), State::Closing },
        SessionCase { "control frame over 125 bytes", "", Masked(wsPing, std::string(126, 'p')), "upgrade;",
            Close(wsCloseProtocolError), State::Closing },
        SessionCase { "text message over the limit in parts", "",
            Masked(wsText, std::string(40, 't'), false) + Masked(wsContinuation, std::string(40, 't')),
            "upgrade;aborted;", Close(wsCloseTooBig), State::Closing },
        SessionCase { "binary message past the sink's reserve", "", Masked(wsBinary, std::string(2000, 'b')),
            "upgrade;aborted;", Close(wsCloseTooBig), State::Closing },
        SessionCase { "after our close only the peer's close counts", "",
            Masked(wsContinuation, "x") + Masked(wsText, "ignored") + Masked(wsClose, WebSocketClosePayload(1002)),
            "upgrade;", Close(wsCloseProtocolError), State::Closed },
        SessionCase { "peer's close is answered with its code", "",
            Masked(wsClose, WebSocketClosePayload(1001)) + Masked(wsText, "late"), "upgrade;", Close(1001),
            State::Closed },
        SessionCase { "non-upgrade request with an origin gets 400",
            "GET /ws HTTP/1.1\r\nOrigin: https://page.example\r\n\r\n", "", "", k400, State::Linger },
        SessionCase { "request without an origin gets nothing", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
            Masked(wsText, "x"), "", "", State::Linger }));

TEST(WebSocketSessionTest, RefusedPageGetsTheClose403AndNothingMore)
{
    Recorder recorder;
    recorder.accept = false;
    TWebSocketSession session(recorder);
    // The text frame is already in the input when the page is refused, yet it must cause no event.
    // The 101 goes out first because a close frame has meaning only on an upgraded connection. The
    // state stays Closing, as the peer has not sent its own close.
    session.Feed(kUpgrade + Masked(wsText, "hello"));
    EXPECT_EQ(recorder.log, "head /ws;upgrade;");
    EXPECT_EQ(recorder.sent, k101 + Close(wsCloseForbidden));
    EXPECT_EQ(session.CurrentState(), State::Closing);
}

// The default limit: a text frame that announces more than 4 MiB is refused at its head, before
// any of it is held.
TEST(WebSocketSessionTest, TextOverFourMebibytesClosesWith1009AtTheHead)
{
    Recorder recorder;
    TWebSocketSession session(recorder);
    session.Feed(kUpgrade + kBigTextHead + std::string(1000, 'x'));
    EXPECT_EQ(recorder.sent, k101 + Close(wsCloseTooBig));
    // The 1000 payload bytes that came with the head must be dropped too, not kept for a message
    // that will never be delivered.
    EXPECT_EQ(session.BufferedBytes(), 0u);
}

// Empty fragments cost a frame head each: no event, no status, no sink call.
TEST(WebSocketSessionTest, HundredThousandEmptyFragmentsAreCheap)
{
    Recorder recorder;
    TWebSocketSession session(recorder);
    // Opens a binary message with an empty fragment and leaves it unfinished, so that the
    // continuations below are legal.
    session.Feed(kUpgrade + Masked(wsBinary, "", false));
    const std::string empty = Masked(wsContinuation, "", false);
    std::string batch;
    // The batch is built before the clock starts, so only Feed is timed.
    for (int i = 0; i < 1000; ++i)
        batch += empty;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        session.Feed(batch);
    session.Feed(Masked(wsContinuation, "z"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(recorder.log, "head /ws;upgrade;binary z;");
    // Of the 100,002 frames only the last carries data, so it alone may count as a binary frame.
    EXPECT_EQ(recorder.binaryFrames, 1);
    // A wall-clock bound: 200 ms for 100,000 fragments leaves about 2 microseconds for each.
    EXPECT_LT(elapsed, std::chrono::milliseconds(200));
}

} // namespace
