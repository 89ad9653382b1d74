// What one large reply makes the program hold on its way to a page that reads it: the reply
// itself, the outbound queue's bound, and little more.

#include "ProcessMemory.h"
#include "TestServer.h"
#include "TestWsClient.h"
#include "server/WebSocketFrame.h"

#include <gtest/gtest.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

constexpr size_t kReplySize = 100u << 20;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte i of a reply: the printable pattern stands for a picture's Base64 text, the other for its
// bytes.
char PrintableAt(size_t i)
{
    return kAlphabet[(i * 7 + i / 65521) & 63];
}
char BinaryAt(size_t i)
{
    return static_cast<char>((i * 7 + i / 65521) & 0xFF);
}

std::string Pattern(char (*at)(size_t))
{
    std::string bytes(kReplySize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = at(i);
    return bytes;
}

/// "json": a data reply {"image": <the printable pattern>}, built here and handed over.
class JsonReplyHandler : public TSubscriber {
public:
    JsonReplyHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        SendData(Json { { "image", Pattern(PrintableAt) } }, true);
    }
};

/// "binary": the binary pattern, built here and handed over, as one binary reply.
class BinaryReplyHandler : public TSubscriber {
public:
    BinaryReplyHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        SendOwnedBinary(Pattern(BinaryAt), true);
    }
};

// The peak of the whole process while a handler builds a 100 MiB reply and a page reads it over
// loopback TLS: the reply held once, beside the queue of encrypted bytes within its bound, and a
// few MiB besides. A data reply's value and its text are both held only while it is serialised,
// before anything is encrypted.
TEST(ServerReplyMemoryTest, LargeReplyReachesAReadingPageHeldOnceBesideTheQueue)
{
    const std::string prefix = R"({"id":"r","type":"message","data":{"image":")";
    const std::string suffix = R"("}})";
    const struct {
        const char* type;
        uint8_t opcode;
        uint64_t size;
        std::function<char(size_t)> expected;
        bool serialised;
    } cases[] = {
        { "json", wsText, prefix.size() + kReplySize + suffix.size(),
            [&](size_t i) {
                return i < prefix.size()             ? prefix[i]
                    : i - prefix.size() < kReplySize ? PrintableAt(i - prefix.size())
                                                     : suffix[i - prefix.size() - kReplySize];
            },
            true },
        { "binary", wsBinary, kReplySize + 1, [](size_t i) { return i < kReplySize ? BinaryAt(i) : 'r'; }, false },
    };
    constexpr uint64_t kSlack = 8u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TestServer server;
        server.registry.Register(8, "json", FactoryOf<JsonReplyHandler>());
        server.registry.Register(9, "binary", FactoryOf<BinaryReplyHandler>());
        const int port = server.Start();
        const uint64_t queueLimit = server.listener->Limits().queueLimit;
        TestWsClient client(60s);
        ASSERT_TRUE(client.Connect(port));
        ASSERT_EQ(
            client.Upgrade("/", TestWsClient::OriginLine(TestServer::kAllowedOrigin)).rfind("HTTP/1.1 101 ", 0), 0u);
        ASSERT_TRUE(client.ReadText());
        ASSERT_TRUE(ResetPeakMemory());
        const uint64_t before = PeakMemoryOf();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.SendFrame(wsText, std::string(R"({"id":"r","type":")") + c.type + R"("})"));
        // Checked as it arrives: the client holds no copy of the reply.
        uint64_t mismatches = 0;
        uint64_t received = 0;
        const auto head = client.ReadFrameInParts([&](std::string_view part, uint64_t offset) {
            for (size_t i = 0; i < part.size(); ++i)
                mismatches += part[i] != c.expected(offset + i);
            received += part.size();
        });
        ASSERT_TRUE(head);
        EXPECT_EQ(head->opcode, c.opcode);
        EXPECT_TRUE(head->fin);
        EXPECT_EQ(head->payloadLength, c.size);
        EXPECT_EQ(received, c.size);
        EXPECT_EQ(mismatches, 0u);
        const uint64_t peak = PeakMemoryOf();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(client.ReadText(), R"({"id":"r","type":"message","last":true})");
        std::printf("%s: %.1f MiB above the idle figure at the peak, %.2f s\n", c.type,
            static_cast<double>(peak - before) / (1u << 20), std::chrono::duration<double>(elapsed).count());
        const uint64_t bound = kReplySize + (c.serialised ? std::max<uint64_t>(kReplySize, queueLimit) : queueLimit);
        EXPECT_LE(peak - before, kSanitizerMemoryFactor * (bound + kSlack))
            << (peak - before) / (1u << 20) << " MiB at the peak";
    }
}

} // namespace
