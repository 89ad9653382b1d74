/*
 * Takes a connection from its upgrade request to a dispatcher or a refusal. OnClientConnect
 * settles what needs no question, and AskFor runs the prompt, then passes one answer to the
 * connection that asked and to those queued meanwhile. The prompt runs an event loop, so
 * OnClientConnect can be entered again before AskFor returns; m_asking is the state both share,
 * and its entry for a site exists just while that site's question is open.
 */
#include "app/ConnectionAcceptor.h"

#include "core/AppUtils.h"
#include "core/Branding.h"
#include "sites/SiteLists.h"

#include <algorithm>
#include <exception>

namespace pb {

bool TConnectionAcceptor::OnClientConnect(
    const std::string& origin, const std::string& path, TConnection& connection, const DeferEvent& defer)
{
    // Both informational answers come before the site check, so a page of a blocked site gets them
    // too, and no dispatcher is made.
    if (path.find("getClientAppInfo") != std::string::npos) {
        connection.SendText(DumpJson(GetClientAppInfoJSON()));
        return true;
    }
    if (path.find("getInstances") != std::string::npos) {
        connection.SendText(DumpJson(m_context.instances()));
        return true;
    }
    switch (CheckSitePermission(origin, m_context.dataFolder)) {
    case kSiteAllowed:
        Admit(connection, origin);
        return true;
    case kSiteBlocked:
        return false;
    default:
        break;
    }
    const std::string site = SiteText(origin);
    if (const auto asking = m_asking.find(site); asking != m_asking.end()) {
        // The question is open (this runs inside its loop): wait for its answer, if there is room.
        std::vector<TWaiting>& waiting = asking->second;
        // Waits that have ended are dropped first, so they take no room from live ones.
        std::erase_if(waiting, [](const TWaiting& w) { return !w.wait->Waiting(); });
        if (waiting.size() >= kMaxWaitingPerSite || !defer)
            return false;
        auto wait = defer();
        if (!wait)
            return false;
        // Held weakly: a connection that is gone when the answer comes is passed over.
        waiting.push_back({ connection.weak_from_this(), std::move(wait), origin });
        return false; // the answer goes through the wait
    }
    std::shared_ptr<TUpgradeWait> wait;
    if (defer) {
        wait = defer();
        if (!wait)
            return false; // too many connections wait for answers already
    }
    return AskFor(origin, site, connection, wait);
}

bool TConnectionAcceptor::AskFor(const std::string& origin, const std::string& site, TConnection& connection,
    const std::shared_ptr<TUpgradeWait>& wait)
{
    // Marks the question as open before the prompt starts; without the entry, a second connection
    // of the site arriving during the prompt would open another one.
    m_asking[site];
    bool allowed = false;
    // A failure refuses every page that waited for this answer, and then reaches the caller, as
    // does a failure of this page's greeting; the pages that waited get the answer either way.
    std::exception_ptr failure;
    try {
        allowed = AskSite(origin);
    } catch (...) {
        failure = std::current_exception();
    }
    // The list is taken out and the entry erased before anyone is answered, so a connection
    // arriving from here on goes through the site check anew and is not added to a list nobody
    // will read.
    const std::vector<TWaiting> waiting = std::move(m_asking[site]);
    m_asking.erase(site);
    const auto answer = [&](TConnection& page, const std::string& pageOrigin) {
        if (allowed)
            Admit(page, pageOrigin);
        return allowed;
    };
    try {
        if (wait)
            wait->Decide([&] { return answer(connection, origin); });
        else
            answer(connection, origin);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const TWaiting& w : waiting) {
        if (const auto page = w.connection.lock()) {
            try {
                w.wait->Decide([&] { return answer(*page, w.origin); });
            } catch (...) {
                // Its greeting or dispatcher failed: that page is refused, the others go on.
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return allowed;
}

// The greeting goes out before the dispatcher exists, so it precedes whatever the dispatcher
// sends.
void TConnectionAcceptor::Admit(TConnection& connection, const std::string& origin)
{
    Json greeting;
    greeting["version"] = GetVersionString();
    greeting["connection"] = "CONNECTED";
    connection.SendText(DumpJson(greeting));

    auto dispatcher = TSubscriberManager::Create(m_context.dispatcher, connection, origin);
    std::erase_if(m_dispatchers, [](const auto& weak) { return weak.expired(); });
    m_dispatchers.push_back(dispatcher);
}

bool TConnectionAcceptor::AskSite(const std::string& origin)
{
    const std::string site = SiteText(origin);
    const SiteAnswer answer = m_context.dispatcher.prompter.AskSite(site, !site.empty());
    // An empty site text is never written to a list. A failed write is reported but leaves the
    // answer valid for this connection; the site is then asked about again next time.
    if (answer.remember && !site.empty()) {
        const std::string list = m_context.dataFolder + (answer.allowed ? kAllowListFileName : kBlockListFileName);
        try {
            AppendToListFile(list, site);
        } catch (const std::exception& e) {
            m_context.dispatcher.prompter.MessageDialog(Branding().productName + " - Error",
                std::string("Cannot write to Allow/Block Lists: ") + e.what(), DialogKind::Error,
                ButtonSet(DialogButton::OK));
        }
    }
    return answer.allowed;
}

size_t TConnectionAcceptor::OpenDispatcherCount()
{
    std::erase_if(m_dispatchers, [](const auto& weak) { return weak.expired(); });
    return m_dispatchers.size();
}

} // namespace pb
