#pragma once

#include "core/Json.h"
#include "dispatch/SubscriberManager.h"
#include "server/TlsConnection.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pb {

/// Decides every WebSocket upgrade (GUI thread, while the connection thread waits): answers
/// "getClientAppInfo" and "getInstances" at once, checks the page's site against the allow and
/// block lists, asks the user about sites in neither list, greets an accepted page and gives it a
/// dispatcher. Keeps the open dispatchers (to count them).
///
/// One question per site at a time: further connections of a site that is being asked about wait
/// for that answer (at most kMaxWaitingPerSite of them; further ones are refused, as a blocked
/// site is) and take it when it comes. Every connection that waits for the answer, the one asking
/// included, lets its upgrade wait (THTTPSServerThread::DeferUpgrade), so that it counts no more
/// among the connections whose handshake is unfinished.
class TConnectionAcceptor {
public:
    static constexpr size_t kMaxWaitingPerSite = 8;
    /// Lets the connection's upgrade wait (THTTPSServerThread::DeferUpgrade); null: no room.
    using DeferEvent = std::function<std::shared_ptr<TUpgradeWait>()>;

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
    /// here, or ignores them after an informational answer); false refuses it. When the decision
    /// waits for the answer to a question, it comes through the wait that defer made, and the
    /// result does not count; without defer nothing can wait: the connection asking is answered
    /// here, and further ones of its site are refused while it asks.
    bool OnClientConnect(
        const std::string& origin, const std::string& path, TConnection& connection, const DeferEvent& defer = {});

    /// Asks the user about origin and remembers the answer when asked to; true for "Allow".
    bool AskSite(const std::string& origin);

    /// The dispatchers whose connections are still open.
    size_t OpenDispatcherCount();

private:
    // A connection waiting for the answer to its site's question.
    struct TWaiting {
        std::weak_ptr<TConnection> connection;
        std::shared_ptr<TUpgradeWait> wait;
        std::string origin; ///< its own (the site is shared, the scheme need not be)
    };

    // Greets an accepted page and gives it its dispatcher.
    void Admit(TConnection& connection, const std::string& origin);
    // Asks about the site of origin for connection and hands the answer to every connection
    // waiting for it.
    bool AskFor(const std::string& origin, const std::string& site, TConnection& connection,
        const std::shared_ptr<TUpgradeWait>& wait);

    Context m_context;
    std::vector<std::weak_ptr<TSubscriberManager>> m_dispatchers;
    std::map<std::string, std::vector<TWaiting>> m_asking; // site -> connections waiting besides the one asking
};

} // namespace pb
