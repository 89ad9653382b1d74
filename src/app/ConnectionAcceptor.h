#pragma once

#include "core/Json.h"
#include "dispatch/SubscriberManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

/// The watchers that a new dispatcher hands to its handlers; any may be absent.
struct TWatcherRefs {
    TPrintersWatcher* printers = nullptr;
    std::shared_ptr<TPrintJobsWatcher> printJobs;
    TScannersWatcher* scanners = nullptr;
};

/// Decides every WebSocket upgrade (GUI thread, while the connection thread waits): answers
/// "getClientAppInfo" and "getInstances" at once, checks the page's site against the allow and
/// block lists, asks the user about sites in neither list, greets an accepted page and gives it a
/// dispatcher. Keeps the open dispatchers so a rebuilt print-jobs watcher reaches all of them.
class TConnectionAcceptor {
public:
    struct Context {
        TDispatcherContext dispatcher;
        std::string dataFolder; ///< where the list files live; ends in "/"
        std::function<Json()> instances; ///< the instance list answer
        std::function<TWatcherRefs()> watchers; ///< the current watchers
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

    /// Puts the started watcher fresh in the place of current (which may be absent): fresh takes
    /// over current's subscriptions, every open dispatcher is switched to fresh, and only then is
    /// current stopped, so that a job followed on current goes on through fresh and a handler
    /// still holding current reaches fresh (TPrintJobsWatcher::TakeOverSubscriptions). GUI thread.
    void ReplacePrintJobsWatcher(
        const std::shared_ptr<TPrintJobsWatcher>& current, const std::shared_ptr<TPrintJobsWatcher>& fresh);
    /// The dispatchers whose connections are still open.
    size_t OpenDispatcherCount();

private:
    Context m_context;
    std::vector<std::weak_ptr<TSubscriberManager>> m_dispatchers;
};

} // namespace pb
