// Fuzzes the connection protocol after TLS: the input is split into the bytes of a request head
// and of frames fed in pieces whose sizes the input chooses. No input may crash the session, hold
// more than the text limit plus a frame head, send a frame after its close, or deliver an event
// after the session ended.

#include "server/WebSocketSession.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Checker : public pb::TWebSocketSessionEvents {
public:
    void OnRequestHead(const pb::THttpRequest&) override { Check(); }
    bool OnUpgrade() override { return accept; }
    void OnText(std::string text) override
    {
        Check();
        if (text.empty() || text.size() > kMaxText)
            std::abort();
    }
    pb::TSinkResult OnBinaryData(const char*, size_t size) override
    {
        Check();
        if (size == 0)
            std::abort();
        binary += size;
        return binary > 4096 ? pb::TSinkResult::TooBig : pb::TSinkResult::Stored;
    }
    void OnBinaryFrame() override { Check(); }
    void OnBinaryEnd() override { binary = 0; }
    void OnMessageAborted() override { binary = 0; }
    void SendHttp(std::string_view, bool) override { Check(); }
    void SendFrame(uint8_t opcode, std::string_view payload) override
    {
        if (closed || payload.size() > 125)
            std::abort();
        closed = opcode == pb::wsClose;
    }
    void Check() const
    {
        if (closed)
            std::abort();
    }

    static constexpr uint64_t kMaxText = 1024;
    bool accept = true;
    bool closed = false;
    uint64_t binary = 0;
};

const std::string kUpgrade
    = "GET / HTTP/1.1\r\nOrigin: https://a.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Checker checker;
    checker.accept = (data[0] & 1) != 0;
    pb::TWebSocketSession session(checker, Checker::kMaxText);
    // The first byte chooses between a valid upgrade followed by fuzzed frames and a fuzzed head.
    if (data[0] & 2)
        session.Feed(kUpgrade);
    const size_t piece = 1 + data[1] % 64;
    for (size_t pos = 2; pos < size; pos += piece) {
        session.Feed(std::string_view(reinterpret_cast<const char*>(data) + pos, std::min(piece, size - pos)));
        if (session.BufferedBytes() > Checker::kMaxText + pb::kMaxRequestHead + 14 + 64)
            std::abort();
    }
    return 0;
}
