#pragma once

#include "server/HandlerRegistry.h"
#include "server/Subscriber.h"

namespace pb {

/// One-shot questions that need no device session: one data reply, then the last reply (or an
/// error reply, then the last reply). Runs on the GUI thread, entirely in its constructor.
class TMiscHandler : public TSubscriber {
public:
    /// Operation codes this handler answers so far.
    static constexpr int kPing = 8;

    TMiscHandler(SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data);

    /// Enters the handler for each code it answers.
    static void Register(THandlerRegistry& registry);
};

} // namespace pb
