#pragma once

#include "FakeConnection.h"
#include "NestingPrompter.h"
#include "TestGuiExecutor.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"

#include <gtest/gtest.h>

namespace pb::test {

/// One dispatcher over a fake connection, with a test GUI thread. Deliver* run the entries on the
/// GUI thread as the connection thread would.
class DispatcherFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dispatcher
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, connection);
        weak = dispatcher;
    }
    void TearDown() override
    {
        dispatcher.reset();
        EndConnection();
        gui.Drain();
        EXPECT_TRUE(weak.expired()) << "the dispatcher outlived its closing step";
    }

    void DeliverText(const std::string& text)
    {
        gui.Invoke([&] { connection.DeliverText(text); });
    }
    void DeliverBinary(const std::string& bytes)
    {
        TMemoryStream stream(bytes);
        gui.Invoke([&] { connection.DeliverBinary(stream); });
    }
    void EndConnection()
    {
        if (!ended) {
            ended = true;
            gui.Invoke([&] { connection.End(); });
        }
    }
    /// On the GUI thread, inside a box: runs what is queued so far, and what that queues, as the
    /// box's nested event loop would.
    void RunQueuedInNestedLoop()
    {
        for (int round = 0; round < 3; ++round) {
            bool reached = false;
            gui.Post([&reached] { reached = true; });
            gui.RunNestedLoop([&reached] { return reached; });
        }
    }

    FakeEventLog log;
    TestGuiExecutor gui;
    TNestingPrompter prompter;
    THandlerRegistry registry;
    // Held by shared_ptr, as every connection is.
    std::shared_ptr<FakeConnection> sharedConnection = std::make_shared<FakeConnection>();
    FakeConnection& connection = *sharedConnection;
    std::shared_ptr<TSubscriberManager> dispatcher;
    std::weak_ptr<TSubscriberManager> weak;
    bool ended = false;
};

} // namespace pb::test
