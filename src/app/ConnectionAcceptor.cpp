#include "app/ConnectionAcceptor.h"

#include "core/AppUtils.h"
#include "core/Branding.h"
#include "sites/SiteLists.h"

#include <algorithm>

namespace pb {

bool TConnectionAcceptor::OnClientConnect(const std::string& origin, const std::string& path, TConnection& connection)
{
    if (path.find("getClientAppInfo") != std::string::npos) {
        connection.SendText(DumpJson(GetClientAppInfoJSON()));
        return true;
    }
    if (path.find("getInstances") != std::string::npos) {
        connection.SendText(DumpJson(m_context.instances()));
        return true;
    }
    bool accepted = false;
    switch (CheckSitePermission(origin, m_context.dataFolder)) {
    case kSiteAllowed:
        accepted = true;
        break;
    case kSiteBlocked:
        accepted = false;
        break;
    default:
        accepted = AskSite(origin);
        break;
    }
    if (!accepted)
        return false;

    Json greeting;
    greeting["version"] = GetVersionString();
    greeting["connection"] = "CONNECTED";
    connection.SendText(DumpJson(greeting));

    auto dispatcher = TSubscriberManager::Create(m_context.dispatcher, connection, origin);
    std::erase_if(m_dispatchers, [](const auto& weak) { return weak.expired(); });
    m_dispatchers.push_back(dispatcher);
    return true;
}

bool TConnectionAcceptor::AskSite(const std::string& origin)
{
    const std::string site = SiteText(origin);
    const SiteAnswer answer = m_context.dispatcher.prompter.AskSite(site, !site.empty());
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
