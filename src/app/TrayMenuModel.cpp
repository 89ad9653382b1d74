#include "app/TrayMenuModel.h"

#include <stdexcept>

namespace pb {

TTrayMenuModel::TTrayMenuModel()
    : m_items {
        { "VersionMenu", "Version:", true, false },
        { "srvStatusMenu", "Waiting port to be ready...", true, false, true, false },
        { "-", "", true, true },
        { "About", "About", true, true },
        { "sitesMgrMenuItm", "Settings...", true, true },
        { "viewLogsMenu", "Logs...", true, true },
        { "ReconfigCertsItem", "Reconfigure SSL Certificates...", false, true },
        { "-", "", true, true },
        { "AutoRestartItem", "Autostart", false, true, true, true },
        { "ExitItem", "Quit", true, true },
    }
{
}

// Returns the first match, so the shared name "-" reaches only the first separator. The reference
// stays valid because no method adds or removes items.
TMenuItemState& TTrayMenuModel::MutableItem(const std::string& name)
{
    for (auto& item : m_items)
        if (item.name == name)
            return item;
    throw std::out_of_range("no menu item " + name);
}

const TMenuItemState& TTrayMenuModel::Item(const std::string& name) const
{
    // The cast lets both lookups share one search; nothing is written through it, as the result
    // goes out as const.
    return const_cast<TTrayMenuModel*>(this)->MutableItem(name);
}

void TTrayMenuModel::SetProduct(const std::string& productName, const std::string& shortVersion)
{
    m_hint = productName + " " + shortVersion;
    MutableItem("About").caption = "About " + productName;
}

void TTrayMenuModel::InitMenu(bool autoRestart, const std::string& version)
{
    TMenuItemState& autoItem = MutableItem("AutoRestartItem");
    autoItem.visible = false;
    autoItem.checked = autoRestart;
    MutableItem("VersionMenu").caption = "Version: " + version;
    MutableItem("viewLogsMenu").visible = true;
    MutableItem("ReconfigCertsItem").visible = false;
}

void TTrayMenuModel::OnServerStatus(int status, int requestedPort, int boundPort)
{
    TMenuItemState& item = MutableItem("srvStatusMenu");
    switch (status) {
    case ssWaiting:
        item.caption = "Waiting for port " + std::to_string(requestedPort) + " to be ready...";
        m_icon = tiOffline;
        break;
    case ssRunning:
        item.caption = "WebSocket server running on " + std::to_string(boundPort);
        item.checked = true;
        m_icon = tiOnline;
        break;
    case ssReceiving:
        item.caption = "Downloading data...";
        m_icon = tiDownload;
        break;
    // A status not listed above leaves caption and icon as they were.
    default:
        break;
    }
}

void TTrayMenuModel::BeginQuit()
{
    TMenuItemState& item = MutableItem("ExitItem");
    item.enabled = false;
    item.caption = "Closing active connections...";
}

void TTrayMenuModel::SetAutoRestart(bool on)
{
    MutableItem("AutoRestartItem").checked = on;
}

} // namespace pb
