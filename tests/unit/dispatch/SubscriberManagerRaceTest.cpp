#include "DispatcherFixture.h"
#include "TestHandlers.h"

#include <atomic>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

class SubscriberManagerRaceTest : public DispatcherFixture {
protected:
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        registry.Register(8, "ping", FactoryOf<PingHandler>());
        registry.Register(13, "on_printer_creation", FactoryOf<SubscriptionHandler>());
    }
};

// A watcher thread sends a subscription's last reply while the GUI thread dispatches new requests
// of the same connection: afterwards the finished id is gone and every new id is present.
TEST_F(SubscriberManagerRaceTest, LastReplyFromAWatcherThreadWhileDispatching)
{
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        const std::string oldId = "old-" + std::to_string(round);
        const std::string newId = "new-" + std::to_string(round);
        DeliverText(R"({"id":")" + oldId + R"(","type":"on_printer_creation"})");
        SubscriptionHandler* old = SubscriptionHandler::LastCreated();
        std::thread watcher([old] { old->SendLast(); });
        DeliverText(R"({"id":")" + newId + R"(","type":"on_printer_creation"})");
        DeliverText(R"({"id":"p-)" + std::to_string(round) + R"(","type":"ping"})");
        watcher.join();
        ASSERT_FALSE(dispatcher->HasHandler(oldId));
        ASSERT_TRUE(dispatcher->HasHandler(newId));
        gui.Invoke([&] { dispatcher->SendLastMessage(nullptr, newId); });
    }
    gui.Drain();
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    EXPECT_EQ(SubscriptionHandler::Alive(), 0);
    // Each round: old result, old last, new result, ping data, ping last, new last.
    EXPECT_EQ(connection.Texts().size(), static_cast<size_t>(kRounds) * 6);
}

// Replies from many threads at once are serialised: every frame arrives whole.
TEST_F(SubscriberManagerRaceTest, RepliesFromManyThreadsAreSerialised)
{
    DeliverText(R"({"id":"s","type":"on_printer_creation"})");
    SubscriptionHandler* handler = SubscriptionHandler::LastCreated();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([handler, t] {
            for (int i = 0; i < 200; ++i)
                handler->SendData(Json { { "t", t }, { "i", i } }, false);
        });
    for (auto& thread : threads)
        thread.join();
    const auto texts = connection.Texts();
    EXPECT_EQ(texts.size(), 1u + 8 * 200);
    for (const auto& t : texts)
        EXPECT_NO_THROW(ParseJson(t));
}

// A connection that goes without its closing step (its end event failed) leaves a dispatcher
// that watcher threads still reply through: the replies find the connection gone and send nothing.
TEST_F(SubscriberManagerRaceTest, RepliesAfterTheConnectionWentFindItGone)
{
    DeliverText(R"({"id":"s","type":"on_printer_creation"})");
    SubscriptionHandler* handler = SubscriptionHandler::LastCreated();
    std::atomic<bool> go { false };
    std::thread watcher([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i)
            handler->SendData(Json { { "i", i } }, false);
    });
    const std::weak_ptr<FakeConnection> gone = sharedConnection;
    std::thread ender([&] {
        go = true;
        sharedConnection.reset();
    });
    ender.join();
    watcher.join();
    EXPECT_TRUE(gone.expired());
    ended = true; // no closing step: the connection is gone
    gui.Invoke([&] { dispatcher->Close(); });
}

// A handler kept alive past its dispatcher (a watcher thread holding it while the connection's
// closing step released everything) replies into nothing instead of into freed memory.
TEST_F(SubscriberManagerRaceTest, HandlerOutlivingItsDispatcherRepliesIntoNothing)
{
    std::shared_ptr<SubscriptionHandler> kept;
    gui.Invoke([&] { kept = std::make_shared<SubscriptionHandler>(*dispatcher, 13, "k", HandlerData {}); });
    std::thread watcher([kept] {
        for (int i = 0; i < 500; ++i)
            kept->SendData(Json { { "i", i } }, i == 499);
    });
    EndConnection();
    dispatcher.reset();
    gui.Drain();
    watcher.join();
    EXPECT_TRUE(weak.expired());
    kept->SendData(Json { { "after", true } }, true);
    kept->SendError("after", seReplyOnly);
    gui.Invoke([&] { kept.reset(); });
}

} // namespace
