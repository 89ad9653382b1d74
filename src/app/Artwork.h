#pragma once

#include "app/TrayMenuModel.h"

#include <QIcon>
#include <QPixmap>

namespace pb {

/// The program's pictures, drawn in code so the build carries no binary art: a printer glyph whose
/// badge tells the server state (green dot online, blue arrow while data arrives, grey cross
/// offline), the application icon, the 500 x 300 About background, and the two images of the
/// settings window's site tabs. GUI thread.
QIcon TrayIconImage(TrayIcon which);
QIcon ApplicationIcon();
QPixmap AboutBackground();
/// Index 0: allowed sites (a white tick on green); index 1: blocked sites (a white bar on red).
QIcon SiteListImage(int index);

} // namespace pb
