#pragma once

#include "core/Json.h"
#include "dispatch/SubscriberManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

/// Decides every WebSocket upgrade (GUI thread, while the connection thread waits): answers
/// "getClientAppInfo" and "getInstances" at once, checks the page's site against the allow and
/// block lists, asks the user about sites in neither list, greets an accepted page and gives it a
/// dispatcher. Keeps the open dispatchers (to count them).
class TConnectionAcceptor {
public:
    struct Context {
        TDispatcherContext dispatcher;
        std::string dataFolder; ///< where the list files live; ends in "/"
        std::function<Json()> instances; ///< the instance list answer
    };

    explicit TConnectionAcceptor(Context context)
        : m_context(std::move(context))
    {
    }

    /// True accepts the upgrade (the connection then delivers messages to the dispatcher made
    /// here, or ignores them after an informational answer); false refuses it.
    bool OnClientConnect(const std::string& origin, const std::string& path, TConnection& connection);

    /// Asks the user about origin and remembers the answer when asked to; true for "Allow".
    bool AskSite(const std::string& origin);

    /// The dispatchers whose connections are still open.
    size_t OpenDispatcherCount();

private:
    Context m_context;
    std::vector<std::weak_ptr<TSubscriberManager>> m_dispatchers;
};

} // namespace pb
