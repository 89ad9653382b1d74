#pragma once

#include "dispatch/Subscriber.h"
#include "dispatch/SubscriberManager.h"

#include <atomic>
#include <functional>

namespace pb::test {

/// "ping": answers {"pong":null} and ends; remembers the parameters it was given.
class PingHandler : public TSubscriber {
public:
    PingHandler(SubscriberManager& d, int, const std::string& id, HandlerData data)
        : TSubscriber(d, id)
    {
        LastParams() = *data.params;
        SendData(Json { { "pong", nullptr } }, true);
    }
    static Json& LastParams()
    {
        static Json params;
        return params;
    }
};

/// A subscription: answers {"result":true}, stays until a message with "close": true, counts the
/// instances alive and the messages it received.
class SubscriptionHandler : public TSubscriber {
public:
    SubscriptionHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        ++Alive();
        LastCreated() = this;
        OnMessageReceived = [this](const MessageObject& message, int kind) {
            ++received;
            if (kind == mkJson && message.params->value("close", false))
                SendLast();
        };
        SendData(Json { { "result", true } }, false);
    }
    ~SubscriptionHandler() override { --Alive(); }
    static std::atomic<int>& Alive()
    {
        static std::atomic<int> alive { 0 };
        return alive;
    }
    static std::atomic<SubscriptionHandler*>& LastCreated()
    {
        static std::atomic<SubscriptionHandler*> last { nullptr };
        return last;
    }
    int received = 0;
};

/// A print handler: reads its whole body window and answers its size and bytes.
class BodyHandler : public TSubscriber {
public:
    BodyHandler(SubscriberManager& d, int code, const std::string& id, HandlerData data)
        : TSubscriber(d, id)
    {
        data.body->SetPosition(0);
        const std::string bytes = data.body->ReadString(data.body->Size());
        SendData(Json { { "code", code }, { "body", bytes } }, true);
    }
};

/// Runs a test-supplied body inside its constructor.
class ScriptHandler : public TSubscriber {
public:
    using Body = std::function<void(ScriptHandler&)>;
    ScriptHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        Script()(*this);
    }
    static Body& Script()
    {
        static Body body;
        return body;
    }
    static std::atomic<int>& Alive()
    {
        static std::atomic<int> alive { 0 };
        return alive;
    }
    using TSubscriber::OnMessageReceived;

private:
    // A member, so that the count also drops when the constructor throws.
    struct Counter {
        Counter() { ++Alive(); }
        ~Counter() { --Alive(); }
    } m_counter;
};

} // namespace pb::test
