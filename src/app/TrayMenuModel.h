#pragma once

#include "server/ServerThread.h"

#include <string>
#include <vector>

namespace pb {

/// Index of a tray icon in the icon list.
enum TrayIcon : int { tiOnline = 0, tiDownload = 1, tiOffline = 2 };

/// One item of the tray menu.
struct TMenuItemState {
    std::string name; ///< the component name, e.g. "srvStatusMenu"; "-" for separators
    std::string caption;
    bool visible = true;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
};

/// The tray icon and menu as plain state, so tests read it without a display; the Qt tray form
/// renders it. GUI thread only.
class TTrayMenuModel {
public:
    /// The menu as it is right after the form is loaded.
    TTrayMenuModel();

    /// Captions that need the product name and version, and the tray hint.
    void SetProduct(const std::string& productName, const std::string& shortVersion);
    /// The menu set-up of the start sequence.
    void InitMenu(bool autoRestart, const std::string& version);
    /// Caption and icon for a status of the server; requestedPort for waiting, boundPort for running.
    void OnServerStatus(int status, int requestedPort, int boundPort);
    /// Quit was chosen: the item is disabled and says so.
    void BeginQuit();
    void SetAutoRestart(bool on);

    const std::vector<TMenuItemState>& Items() const { return m_items; }
    const TMenuItemState& Item(const std::string& name) const;
    TrayIcon Icon() const { return m_icon; }
    const std::string& Hint() const { return m_hint; }

private:
    TMenuItemState& MutableItem(const std::string& name);

    std::vector<TMenuItemState> m_items;
    TrayIcon m_icon = tiOffline;
    std::string m_hint;
};

} // namespace pb
