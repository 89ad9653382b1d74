#pragma once

// Whether anyone can see the program: a display server that answers at the address the session
// gives. The GUI toolkit ends the process when it cannot reach the display it is told about, so
// the program looks first and runs offscreen when nothing answers.

#include <string>

namespace pb {

/// The X server's addresses for a DISPLAY value ("[host]:number[.screen]"): for a local display
/// (no host, or "unix"), the abstract socket "@/tmp/.X11-unix/X<number>" and the file socket
/// "/tmp/.X11-unix/X<number>"; for a host, "<host>:<6000 + number>" (TCP). Empty when the value
/// does not parse. Pure.
struct TXServerAddress {
    bool tcp = false;
    std::string host; ///< TCP only
    int port = 0; ///< TCP only
    std::string socketPath; ///< local only; the abstract socket is the same name after a NUL byte
    bool Valid() const { return tcp ? !host.empty() : !socketPath.empty(); }
};
TXServerAddress ParseXDisplay(const std::string& display);

/// Whether a display server accepts a connection at display (a DISPLAY value) or at waylandDisplay
/// (a WAYLAND_DISPLAY value: a socket name in runtimeDir, or an absolute path); empty values are
/// not looked at. Connects and closes again, waiting at most 1 s for a TCP display. Reentrant.
bool DisplayAnswers(const std::string& display, const std::string& waylandDisplay, const std::string& runtimeDir);

/// For the program entry, before the GUI application exists: when QT_QPA_PLATFORM is not set and
/// no display answers at DISPLAY or WAYLAND_DISPLAY (XDG_RUNTIME_DIR), sets QT_QPA_PLATFORM to
/// "offscreen", so the program serves pages with no windows instead of being ended by the GUI
/// toolkit. A display that answers leaves the toolkit's own choice alone.
void UseOffscreenWithoutDisplay();

/// Whether the GUI application runs on a platform with no screen anyone sees ("offscreen",
/// "minimal"). Needs the GUI application.
bool NobodySeesTheScreen();

} // namespace pb
