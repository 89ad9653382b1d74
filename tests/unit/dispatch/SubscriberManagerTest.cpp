/*
 * Feeds text and binary requests to a dispatcher through a fake connection and compares the
 * frames, log records and dialogs that result. A request is matched to a registered factory by its
 * type name or its leading magic bytes; the handler answers under the request's id, and the
 * connection records what was sent. The later tests follow a handler's life: it is reachable by
 * its id until its last reply or the end of the connection, and its release is queued behind
 * whatever call is still running in it. The handler classes share static state such as the script
 * and the live count, so a script has to be set before the message that constructs its handler.
 */
#include "DispatcherFixture.h"
#include "TestCertificates.h"
#include "TestHandlers.h"
#include "core/Base64.h"

#include <gmock/gmock.h>

#include <thread>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// With no id to answer to, the reply carries the literal NO_ID in its place.
constexpr const char* kIdNotFound = R"({"id":"NO_ID","type":"error","data":"Error: Malformed message. ID not found"})";

// The id is pasted in without JSON escaping, so callers must pass ids free of quotes, backslashes
// and control characters.
std::string NotSupported(const std::string& id)
{
    return R"({"id":")" + id
        + R"(","type":"error","data":"Error: Malformed message. Operation not supported or invalid message"})";
}

// Lays out a binary request as magic, body, two 0xEE bytes and the id. With the 8-byte ids used
// below, the trailer after the body is 10 bytes long.
std::string Binary(const std::string& magic, const std::string& body, const std::string& id)
{
    return magic + body + "\xEE\xEE" + id;
}

// The two magics part at the fourth byte, 0x02 against 'g', so neither is a prefix of the other
// although their lengths differ.
const std::string kJobMagic("cpj\x02", 4);
const std::string kGroupMagic("cpjg\x02", 5);

class SubscriberManagerTest : public DispatcherFixture {
protected:
    // The binary numbers 0 and 1 come back as "code" in the BodyHandler replies, which shows which
    // magic was matched. The type "tcp" is left unregistered on purpose, because one envelope case
    // needs a type without a handler.
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        registry.Register(8, "ping", FactoryOf<PingHandler>());
        registry.Register(13, "on_printer_creation", FactoryOf<SubscriptionHandler>());
        registry.Register(14, "on_printer_modification", FactoryOf<SubscriptionHandler>());
        registry.Register(3, "about", FactoryOf<ScriptHandler>());
        registry.RegisterBinary(0, kJobMagic, FactoryOf<BodyHandler>());
        registry.RegisterBinary(1, kGroupMagic, FactoryOf<BodyHandler>());
    }
};

// One text request and the complete list of text frames it must produce, in order.
struct EnvelopeCase {
    const char* name;
    std::string message;
    std::vector<std::string> frames;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnvelopeTest : public SubscriberManagerTest, public ::testing::WithParamInterface<EnvelopeCase> { };

TEST_P(EnvelopeTest, AnswersWithExactFrames)
{
    DeliverText(GetParam().message);
    EXPECT_EQ(connection.Texts(), GetParam().frames);
    // Holds for refused and answered cases alike: a ping ends with its last reply, so no entry may
    // remain.
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

// The id is always quoted in these replies, so a request with the number 7 and one with the string
// "7" expect identical frames.
const std::string kPong7 = R"({"id":"7","type":"message","data":{"pong":null}})";
const std::string kLast7 = R"({"id":"7","type":"message","last":true})";

// Type names must match exactly: "Ping" and "ping " are refused, and so is the number 8, although
// ping is registered under 8. A refusal carries the request's id whenever there is one; only the
// case without an id gets the NO_ID reply.
INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeTest,
    ::testing::Values(EnvelopeCase { "no_id", R"({"type":"ping"})", { kIdNotFound } },
        EnvelopeCase { "type_in_other_case", R"({"id":"a","type":"Ping"})", { NotSupported("a") } },
        EnvelopeCase { "type_with_blank", R"({"id":"a","type":"ping "})", { NotSupported("a") } },
        EnvelopeCase { "no_type", R"({"id":"a"})", { NotSupported("a") } },
        EnvelopeCase { "type_not_a_string", R"({"id":"a","type":8})", { NotSupported("a") } },
        EnvelopeCase { "known_type_without_handler", R"({"id":"a","type":"tcp"})", { NotSupported("a") } },
        EnvelopeCase { "numeric_id", R"({"id":7,"type":"ping"})", { kPong7, kLast7 } },
        EnvelopeCase { "string_id", R"({"id":"7","type":"ping","data":"{}"})", { kPong7, kLast7 } },
        EnvelopeCase { "other_keys_ignored", R"({"x":1,"id":"7","type":"ping","extra":[1]})", { kPong7, kLast7 } }),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST_F(SubscriberManagerTest, DataThatIsAbsentOrNotAStringGivesAnEmptyObject)
{
    for (const std::string& message : std::vector<std::string> { R"({"id":"1","type":"ping"})",
             R"({"id":"1","type":"ping","data":{"a":1}})", R"({"id":"1","type":"ping","data":5})" }) {
        // Reset before each message, so parameters left by the previous one cannot satisfy the
        // check.
        PingHandler::LastParams() = nullptr;
        DeliverText(message);
        EXPECT_EQ(PingHandler::LastParams(), Json::object()) << message;
    }
    // The operation's parameters travel as JSON text inside a JSON string and are parsed a second
    // time. An object placed directly under "data", as above, is therefore not taken as
    // parameters.
    DeliverText(R"({"id":"1","type":"ping","data":"{\"a\":[1,2]}"})");
    EXPECT_EQ(DumpJson(PingHandler::LastParams()), R"({"a":[1,2]})");
}

// An id that is present but null, an object or an array counts as malformed and throws, unlike a
// missing id, which is answered with NO_ID. The last message is a valid envelope whose data string
// fails the second parse.
TEST_F(SubscriberManagerTest, MalformedInputIsDroppedWithoutAReply)
{
    for (const std::string& message : std::vector<std::string> { "not json", "[1,2]", R"("text")",
             R"({"id":null,"type":"ping"})", R"({"id":{},"type":"ping"})", R"({"id":[1],"type":"ping"})",
             R"({"id":"x","type":"ping","data":"not json"})" }) {
        EXPECT_ANY_THROW(DeliverText(message)) << message;
    }
    // The exception is the sole sign of the failure: neither the page nor the event log hears of
    // it.
    EXPECT_TRUE(connection.Frames().empty());
    EXPECT_TRUE(log.Records().empty());
    // The dispatcher still serves the next message.
    DeliverText(R"({"id":7,"type":"ping"})");
    EXPECT_THAT(connection.Texts(), ElementsAre(kPong7, kLast7));
}

TEST_F(SubscriberManagerTest, ErrorRepliesAreLoggedAsOneRecord)
{
    // In the raw literal \n is a JSON escape, so the parsed id holds a real line break. It reaches
    // the log unchanged, yet the text stays within a single record.
    DeliverText(R"({"id":"a\nJob ID forged","type":"nope"})");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EventType::Error);
    EXPECT_EQ(records[0].message,
        "Job ID a\nJob ID forged\r\nAdditional info: Error: Malformed message. Operation not "
        "supported or invalid message");
}

// A page chooses its ids: the event log gets at most the first 256 characters of one.
TEST_F(SubscriberManagerTest, IdsInTheEventLogAreCut)
{
    const std::string id(5000, 'i');
    DeliverText(R"({"id":")" + id + R"(","type":"nope"})");
    // Counted in characters: a two-byte character stays whole.
    std::string wide;
    // 300 characters of two bytes make 600 bytes; the cut after 256 characters keeps 512 of them.
    // A cut counted in bytes would keep 128 characters.
    for (int i = 0; i < 300; ++i)
        wide += "\xC3\xA9";
    DeliverText(R"({"id":")" + wide + R"(","type":"nope"})");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line break directly after the shortened id proves that nothing more of it was logged.
    EXPECT_EQ(records[0].message.rfind("Job ID " + std::string(TSubscriberManager::kMaxLoggedId, 'i') + "\r\n", 0), 0u);
    EXPECT_EQ(
        records[1].message.rfind("Job ID " + wide.substr(0, 2 * TSubscriberManager::kMaxLoggedId) + "\r\n", 0), 0u);
    // The reply still carries the whole id.
    EXPECT_NE(connection.Texts().at(0).find(id), std::string::npos);
}

// What the dispatcher does not read is not kept, and parameters that would cost many times their
// text are refused like malformed ones, so a text message costs a few times its size.
TEST_F(SubscriberManagerTest, ParsingIsBoundedByTheMessageSize)
{
    // Builds an array of 300001 empty arrays in about 900 KB of text, three characters for each
    // element, so the parsed form would be far larger than the text.
    std::string dense = "[";
    for (int i = 0; i < 300000; ++i)
        dense += "[],";
    dense += "[]]";
    // Unread keys cost nothing however dense; the message is served.
    DeliverText(R"({"id":"1","type":"ping","extra":)" + dense + "}");
    // The two frames are the pong and its last reply; the count must not move after the refused
    // message below.
    EXPECT_EQ(connection.Texts().size(), 2u);
    // The same structure as the operation's parameters is refused without a reply.
    EXPECT_ANY_THROW(DeliverText(R"({"id":"2","type":"ping","data":")" + dense + R"("})"));
    EXPECT_EQ(connection.Texts().size(), 2u);
    // Large parameters that are mostly text are fine.
    DeliverText(R"({"id":"3","type":"ping","data":"{\"text\":\")" + std::string(2 << 20, 't') + R"(\"}"})");
    // 2 << 20 is 2097152 characters in one string. Reading by reference avoids another copy of it
    // and throws if the value is not a string.
    EXPECT_EQ(PingHandler::LastParams()["text"].get_ref<const std::string&>().size(), 2u << 20);
}

struct BinaryCase {
    const char* name;
    std::string message;
    std::vector<std::string> frames;
};

void PrintTo(const BinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinaryEnvelopeTest : public SubscriberManagerTest, public ::testing::WithParamInterface<BinaryCase> { };

TEST_P(BinaryEnvelopeTest, AnswersWithExactFrames)
{
    DeliverBinary(GetParam().message);
    EXPECT_EQ(connection.Texts(), GetParam().frames);
}

// Fifteen bytes is the shortest request that yields an id here: 4 + 1 + 2 + 8 for a job, or 5 + 0
// + 2 + 8 for a group with an empty body. At fourteen bytes the answer is NO_ID. A foreign magic
// or another version byte still leaves the trailing id readable, so that refusal is addressed to
// it.
INSTANTIATE_TEST_SUITE_P(Cases, BinaryEnvelopeTest,
    ::testing::Values(BinaryCase { "fourteen_bytes", std::string(14, 'x'), { kIdNotFound } },
        BinaryCase { "empty", std::string(), { kIdNotFound } },
        BinaryCase { "job_of_fifteen_bytes", Binary(kJobMagic, "B", "id-00001"),
            { R"({"id":"id-00001","type":"message","data":{"code":0,"body":"B"}})",
                R"({"id":"id-00001","type":"message","last":true})" } },
        BinaryCase { "group_of_fifteen_bytes", Binary(kGroupMagic, "", "id-00002"),
            { R"({"id":"id-00002","type":"message","data":{"code":1,"body":""}})",
                R"({"id":"id-00002","type":"message","last":true})" } },
        BinaryCase { "job_body_excludes_trailer", Binary(kJobMagic, "hello world", "abcdefgh"),
            { R"({"id":"abcdefgh","type":"message","data":{"code":0,"body":"hello world"}})",
                R"({"id":"abcdefgh","type":"message","last":true})" } },
        BinaryCase { "group_magic_with_other_version", Binary(std::string("cpjg\x03", 5), "body", "ID-12345"),
            { NotSupported("ID-12345") } },
        BinaryCase { "unknown_magic", Binary("zzzz", "body", "ID-99999"), { NotSupported("ID-99999") } }),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// A binary reply puts the payload first and the id straight after it, without the two 0xEE bytes
// that a request has between them.
TEST_F(SubscriberManagerTest, BinaryReplyIsPayloadFollowedByTheId)
{
    dispatcher->SendBinaryMessage(nullptr, "abc", std::string("\x01\x02", 2));
    const auto frames = connection.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].binary);
    // The literal is split because a hex escape takes in every hex digit that follows: \x02abc
    // would be read as one escape. The length 5 is two payload bytes and three of the id.
    EXPECT_EQ(frames[0].bytes,
        std::string("\x01\x02"
                    "abc",
            5));
}

// Callers may read the request from its beginning after asking for its type, whether the magic is
// known, unknown or the data is too short to hold an id.
TEST_F(SubscriberManagerTest, BinaryOperationTypeLeavesTheStreamAtZero)
{
    for (const std::string& bytes : std::vector<std::string> {
             Binary(kJobMagic, "x", "12345678"), Binary("zzzzz", "", "12345678"), std::string(3, 'c') }) {
        TMemoryStream stream(bytes);
        // Starts away from zero but within the stream: 7 % 16 = 7 for the two 15-byte requests and
        // 7 % 4 = 3, the very end, for the 3-byte one.
        stream.SetPosition(7 % (bytes.size() + 1));
        dispatcher->GetBinaryOperationType(stream);
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST_F(SubscriberManagerTest, OneShotHandlersAreNeverEnteredAndIdsAreReusable)
{
    DeliverText(R"({"id":"same","type":"ping"})");
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    DeliverText(R"({"id":"same","type":"ping"})");
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    // Two frames for each ping: the second request is served in full although it repeats the id.
    EXPECT_EQ(connection.Texts().size(), 4u);
}

TEST_F(SubscriberManagerTest, SubscriptionStaysUntilItsLastReply)
{
    DeliverText(R"({"id":"s1","type":"on_printer_creation"})");
    EXPECT_TRUE(dispatcher->HasHandler("s1"));
    EXPECT_EQ(SubscriptionHandler::Alive(), 1);
    // A plain pointer without ownership; it dangles once the queued release has run, so it is used
    // only before the closing message.
    SubscriptionHandler* handler = SubscriptionHandler::LastCreated();

    // Any supported type with the running id reaches the running handler.
    DeliverText(R"({"id":"s1","type":"ping","data":"{\"other\":1}"})");
    EXPECT_EQ(handler->received, 1);
    EXPECT_TRUE(dispatcher->HasHandler("s1"));

    DeliverText(R"({"id":"s1","type":"about","data":"{\"close\":true}"})");
    EXPECT_FALSE(dispatcher->HasHandler("s1"));
    // The id is given up as soon as the last reply goes out, but the handler object is released
    // from the GUI queue, so the live count drops only after the queue has run.
    gui.Drain();
    EXPECT_EQ(SubscriptionHandler::Alive(), 0);
    // No pong appears: the ping sent under the running id went to the subscription, not to a new
    // PingHandler.
    EXPECT_THAT(connection.Texts(),
        ElementsAre(
            R"({"id":"s1","type":"message","data":{"result":true}})", R"({"id":"s1","type":"message","last":true})"));
}

TEST_F(SubscriberManagerTest, NothingGoesOutForAHandlerAfterItsLastReply)
{
    DeliverText(R"({"id":"s1","type":"on_printer_creation"})");
    SubscriptionHandler* first = SubscriptionHandler::LastCreated();
    connection.Clear();
    // A watcher thread ends the subscription and, racing its release, still sends.
    std::thread watcher([&] {
        // All four calls share one Invoke, so the release queued by the first SendLast cannot run
        // between them and destroy the handler they use.
        gui.Invoke([&] {
            first->SendLast();
            first->SendData(Json { { "late", 1 } }, false);
            first->SendError("late", seReplyOnly);
            first->SendLast();
        });
    });
    watcher.join();
    EXPECT_THAT(connection.Texts(), ElementsAre(R"({"id":"s1","type":"message","last":true})"));
}

// Replies are tied to the handler that sends them and not just to the id. If the id alone decided,
// the old handler's late data would reach the page as an answer to the second request.
TEST_F(SubscriberManagerTest, ALateReplyNeverReachesANewRequestWithTheSameId)
{
    ScriptHandler* oldHandler = nullptr;
    ScriptHandler::Script() = [&](ScriptHandler& h) {
        oldHandler = &h;
        h.SendData(Json { { "result", 1 } }, false);
    };
    // Keep the old handler alive past its last reply, as a watcher callback in flight would.
    gui.Invoke([&] {
        connection.DeliverText(R"({"id":"x","type":"about"})");
        oldHandler->SendLast();
        // The script has to change before the second delivery; otherwise the new handler would
        // overwrite oldHandler and the late reply below would come from the wrong one.
        ScriptHandler::Script() = [](ScriptHandler& h) { h.SendData(Json { { "result", 2 } }, false); };
        connection.DeliverText(R"({"id":"x","type":"about"})");
        oldHandler->SendData(Json { { "result", "late" } }, false);
    });
    EXPECT_THAT(connection.Texts(),
        ElementsAre(R"({"id":"x","type":"message","data":{"result":1}})", R"({"id":"x","type":"message","last":true})",
            R"({"id":"x","type":"message","data":{"result":2}})"));
    // The new handler sent no last reply, and the old one's attempt to send must not have ended
    // it.
    EXPECT_TRUE(dispatcher->HasHandler("x"));
}

TEST_F(SubscriberManagerTest, LastReplyForAnUnknownIdSendsNothing)
{
    dispatcher->SendLastMessage(nullptr, "nobody");
    EXPECT_TRUE(connection.Frames().empty());
}

// The flag is shorthand for two frames: the data frame itself carries no "last" member, and the id
// is free afterwards.
TEST_F(SubscriberManagerTest, SendDataWithLastSendsDataThenLast)
{
    ScriptHandler::Script() = [](ScriptHandler& h) { h.SendData(Json { { "result", "v" } }, true); };
    DeliverText(R"({"id":"q","type":"about"})");
    EXPECT_THAT(connection.Texts(),
        ElementsAre(
            R"({"id":"q","type":"message","data":{"result":"v"}})", R"({"id":"q","type":"message","last":true})"));
    EXPECT_FALSE(dispatcher->HasHandler("q"));
}

// The mode picks the outputs: 0 opens a box, 1 replies, 2 does both and 3 does neither.
TEST_F(SubscriberManagerTest, SendErrorModes)
{
    struct Case {
        int mode;
        bool reply;
        bool box;
    };
    for (const Case c :
        { Case { 0, false, true }, Case { 1, true, false }, Case { 2, true, true }, Case { 3, false, false } }) {
        connection.Clear();
        // The prompter and the log keep growing across the loop, so each mode is judged by the
        // increase; the connection is simply cleared.
        const size_t boxesBefore = prompter.AskedSoFar().size();
        const size_t logBefore = log.Records().size();
        ScriptHandler::Script() = [&](ScriptHandler& h) { h.SendError("broken", c.mode); };
        DeliverText(R"({"id":"e","type":"about"})");
        EXPECT_EQ(connection.Texts().size(), c.reply ? 1u : 0u) << c.mode;
        // The log record goes with the reply and not with the box: mode 0 shows a box and logs
        // nothing.
        EXPECT_EQ(log.Records().size() - logBefore, c.reply ? 1u : 0u) << c.mode;
        const auto asked = prompter.AskedSoFar();
        ASSERT_EQ(asked.size() - boxesBefore, c.box ? 1u : 0u) << c.mode;
        if (c.box) {
            EXPECT_EQ(asked.back().text, "broken");
            EXPECT_EQ(asked.back().kind, DialogKind::Error);
        }
        // An error reply alone leaves the handler registered.
        EXPECT_TRUE(dispatcher->HasHandler("e"));
        DeliverText(R"({"id":"e","type":"about","data":"{}"})");
        // Ends the handler so that the next round constructs a new one under the same id; the
        // script runs on construction, and a surviving handler would take the message instead.
        gui.Invoke([&] { dispatcher->SendLastMessage(nullptr, "e"); });
    }
}

TEST_F(SubscriberManagerTest, ErrorBoxFromAnotherThreadIsQueued)
{
    ScriptHandler* handler = nullptr;
    ScriptHandler::Script() = [&](ScriptHandler& h) { handler = &h; };
    DeliverText(R"({"id":"w","type":"about"})");
    std::thread watcher([&] { handler->SendError("from a watcher", seReplyAndBox); });
    watcher.join();
    // The box is queued for the GUI thread when the error comes from another one, so joining the
    // watcher is not enough: the queue must run before the prompter is checked.
    gui.Drain();
    ASSERT_FALSE(prompter.AskedSoFar().empty());
    EXPECT_EQ(prompter.AskedSoFar().back().text, "from a watcher");
    EXPECT_EQ(connection.Texts().back(), R"({"id":"w","type":"error","data":"from a watcher"})");
}

TEST_F(SubscriberManagerTest, ClosingReleasesEveryHandlerAndLaterRepliesSendNothing)
{
    DeliverText(R"({"id":"s1","type":"on_printer_creation"})");
    DeliverText(R"({"id":"s2","type":"on_printer_modification"})");
    EXPECT_EQ(SubscriptionHandler::Alive(), 2);
    EndConnection();
    EXPECT_EQ(SubscriptionHandler::Alive(), 0);
    // Drops what was sent before and during the close, so any frame found below comes from the
    // late replies.
    connection.Clear();
    dispatcher->SendDataMessage(nullptr, "s1", Json { { "late", true } });
    dispatcher->SendErrorMessage(nullptr, "s1", "late");
    EXPECT_TRUE(connection.Frames().empty());
    // The one record stems from SendErrorMessage, which logs even when there is no page left to
    // answer; SendDataMessage adds none.
    EXPECT_EQ(log.Records().size(), 1u) << "the error line is still written";
}

TEST_F(SubscriberManagerTest, HandlerInANestedLoopIsReleasedAfterItsConstructorReturns)
{
    // Written by the other thread and polled by the nested loop, hence atomic. The plain bool
    // beside it is set within the script and read after the delivery has returned.
    std::atomic<bool> closeRan { false };
    bool aliveWhenClosed = false;
    ScriptHandler::Script() = [&](ScriptHandler& h) {
        h.SendData(Json { { "result", "dialog open" } }, false);
        // A modal dialog: the GUI thread goes on serving while the constructor waits; the
        // connection ends meanwhile.
        std::thread other([&] {
            gui.Invoke([&] { connection.End(); });
            closeRan = true;
        });
        // The other thread's Invoke needs the GUI thread to serve it. Joining without this loop
        // would leave both threads waiting for each other.
        gui.RunNestedLoop([&] { return closeRan.load(); });
        other.join();
        // The connection has ended, but the handler's constructor is still on the stack, so the
        // object must still count as alive.
        aliveWhenClosed = ScriptHandler::Alive() == 1;
        h.SendData(Json { { "result", "after close" } }, false);
    };
    DeliverText(R"({"id":"m","type":"about"})");
    // The connection was ended directly in the script, so the flag is set by hand here.
    ended = true;
    EXPECT_TRUE(aliveWhenClosed);
    EXPECT_EQ(ScriptHandler::Alive(), 0);
    EXPECT_FALSE(dispatcher->HasHandler("m"));
    // "after close" is missing: the handler could still call SendData, but the frame was dropped.
    EXPECT_THAT(connection.Texts(), ElementsAre(R"({"id":"m","type":"message","data":{"result":"dialog open"}})"));
}

// The first message constructs the handler and installs the callback; the second, under the same
// id, runs it. The release queued inside that call must wait until the call returns, even when
// nested loops run in the meantime.
TEST_F(SubscriberManagerTest, ReleaseWaitsForTheCallRunningInTheHandler)
{
    bool aliveAfterNestedLoop = false;
    ScriptHandler::Script() = [&](ScriptHandler& h) {
        h.OnMessageReceived = [&h, this, &aliveAfterNestedLoop](const MessageObject&, int) {
            h.SendLast(); // queues the release
            gui.RunNestedLoop([] { return true; });
            // The counter lets the loop test its condition 21 times before it stops, giving the
            // queued release repeated chances to run too early.
            gui.RunNestedLoop([n = 0]() mutable { return ++n > 20; });
            aliveAfterNestedLoop = ScriptHandler::Alive() == 1;
        };
    };
    DeliverText(R"({"id":"r","type":"about"})");
    DeliverText(R"({"id":"r","type":"about"})");
    gui.Drain();
    EXPECT_TRUE(aliveAfterNestedLoop);
    EXPECT_EQ(ScriptHandler::Alive(), 0);
}

// A box opened by a running handler in an event that the dispatcher did not deliver (a posted
// one, as scanned pages and device events arrive), while the page closes: the handler lives until
// the event has returned, and is freed after it.
TEST_F(SubscriberManagerTest, HandlerReleasedWhileItsBoxIsOpenIsFreedAfterTheEvent)
{
    // Both ways in which a handler opens a box are tried: a question it asks and an error shown
    // without a reply.
    const std::function<void(ScriptHandler&)> boxes[] = {
        [](ScriptHandler& h) {
            h.ShowMessageDialog("a question", DialogKind::Confirmation, DialogButton::Yes | DialogButton::No);
        },
        [](ScriptHandler& h) { h.SendError("an error", seBoxOnly); },
    };
    int n = 0;
    for (const auto& box : boxes) {
        SCOPED_TRACE(n);
        // Each box on a page of its own.
        auto connection2 = std::make_shared<FakeConnection>();
        // Only a weak pointer is kept, so the test does not prolong the dispatcher's life and
        // expired() can show that it was freed.
        std::weak_ptr<TSubscriberManager> page
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *connection2);
        ScriptHandler* handler = nullptr;
        ScriptHandler::Script() = [&](ScriptHandler& h) { handler = &h; };
        const std::string id = "b" + std::to_string(n++);
        gui.Invoke([&] { connection2->DeliverText(R"({"id":")" + id + R"(","type":"about"})"); });
        // Runs while the box is open: the page closes and the queued work, the release included,
        // gets its chance while the handler's own call is still on the stack.
        prompter.whileOpen = [&](const std::string&) {
            connection2->End();
            RunQueuedInNestedLoop();
        };
        bool aliveAfterBox = false;
        // Stands for the posted event: the handler is entered through the GUI queue and not by a
        // message, so the dispatcher has no delivery of its own in progress.
        gui.Invoke([&] {
            box(*handler);
            aliveAfterBox = ScriptHandler::Alive() == 1;
            // Touches the handler after its page has closed; the call must find a live object and
            // send nothing.
            handler->SendData(Json { { "result", "after the box" } }, false);
        });
        // The callback refers to this round's connection, so it must not outlast the round.
        prompter.whileOpen = nullptr;
        gui.Drain();
        EXPECT_TRUE(aliveAfterBox);
        EXPECT_EQ(ScriptHandler::Alive(), 0) << "freed once the event returned";
        EXPECT_TRUE(page.expired());
        EXPECT_TRUE(connection2->Texts().empty()) << "nothing goes to a closed page";
    }
}

TEST_F(SubscriberManagerTest, EndWithErrorAnswersThePageBeforeTheBoxOpens)
{
    std::vector<std::string> sentWhenTheBoxOpened;
    // Copies the frames at the moment the box opens. Checking them after the test had drained the
    // queue could not tell whether the replies came before or after the box.
    prompter.whileOpen = [&](const std::string&) { sentWhenTheBoxOpened = connection.Texts(); };
    ScriptHandler::Script() = [](ScriptHandler& h) { h.EndWithError("it failed"); };
    DeliverText(R"({"id":"f","type":"about"})");
    gui.Drain();
    EXPECT_THAT(sentWhenTheBoxOpened,
        ElementsAre(R"({"id":"f","type":"error","data":"it failed"})", R"({"id":"f","type":"message","last":true})"));
    ASSERT_EQ(prompter.AskedSoFar().size(), 1u);
    EXPECT_EQ(prompter.AskedSoFar()[0].text, "it failed");
    EXPECT_EQ(prompter.AskedSoFar()[0].kind, DialogKind::Error);
    EXPECT_FALSE(dispatcher->HasHandler("f"));
}

// The exception travels through the delivery to the caller. Data sent before the throw does not
// enter the handler under its id, and no object is left behind.
TEST_F(SubscriberManagerTest, FailureEscapingAConstructorEntersNothing)
{
    ScriptHandler::Script() = [](ScriptHandler& h) {
        h.SendData(Json { { "result", 1 } }, false);
        throw std::runtime_error("constructor failed");
    };
    EXPECT_THROW(DeliverText(R"({"id":"f","type":"about"})"), std::runtime_error);
    EXPECT_FALSE(dispatcher->HasHandler("f"));
    EXPECT_EQ(ScriptHandler::Alive(), 0);
}

// Each call decrypts through a temporary subscriber with an id of its own. The failure replies
// below still carry NO_ID, so that id does not appear in them.
class DecryptTest : public SubscriberManagerTest {
protected:
    // As a handler of this connection decrypts (the password of a print-job file).
    std::string DecryptMessage(const std::string& text) { return TSubscriber(*dispatcher, "decrypting").Decrypt(text); }
};

TEST_F(DecryptTest, RoundTripsAnEnvelopeForTheSessionCertificate)
{
    // The certificate must be set first, because the envelope is encrypted for the one that the
    // session holds.
    dispatcher->SessionCrypto().SetSessionCertificate(MakeSelfSigned("session"));
    const std::string envelope
        = EnvelopeFor(dispatcher->SessionCrypto().SessionCertificate()->certificate.get(), "pässwörd");
    // Line breaks inside the Base64 text are skipped.
    std::string wrapped;
    // Every piece of up to 64 characters gets a CRLF, the last one included, so a trailing line
    // break is covered as well.
    for (size_t i = 0; i < envelope.size(); i += 64)
        wrapped += envelope.substr(i, 64) + "\r\n";
    EXPECT_EQ(DecryptMessage(wrapped), "pässwörd");
    EXPECT_TRUE(connection.Frames().empty());
}

TEST_F(DecryptTest, EveryFailureGivesTheNoIdErrorAndAnEmptyText)
{
    // In a raw literal \r\n stays as the four characters of the JSON escapes, just as they stand
    // in the frame. The text stops before the closing quote because the detail after it varies.
    const std::string prefix
        = R"({"id":"NO_ID","type":"error","data":"Decrypting File Password: Could not decrypt the message. \r\n)";
    // No session certificate yet.
    EXPECT_EQ(DecryptMessage(EnvelopeFor(MakeSelfSigned("session").certificate.get(), "x")), "");
    dispatcher->SessionCrypto().SetSessionCertificate(MakeSelfSigned("session"));
    const std::string forOther = EnvelopeFor(MakeSelfSigned("someone else").certificate.get(), "x");
    // Four different failures: five characters, which is no whole number of Base64 groups;
    // characters outside the alphabet; valid Base64 that holds no envelope; and an envelope for
    // another certificate.
    for (const std::string& bad : std::vector<std::string> {
             std::string("Zm9vY"), std::string("not base64 at all!"), EncodeBase64("plain bytes"), forOther })
        EXPECT_EQ(DecryptMessage(bad), "");
    const auto texts = connection.Texts();
    // One failure without a certificate and four with one; each gives one reply and one log
    // record.
    ASSERT_EQ(texts.size(), 5u);
    for (const auto& t : texts)
        EXPECT_THAT(t, StartsWith(prefix));
    EXPECT_THAT(texts[0], HasSubstr("ECertificateError: "));
    EXPECT_EQ(log.Records().size(), 5u);
}

} // namespace
