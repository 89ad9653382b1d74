#pragma once

#include "app/TrayMenuModel.h"

#include <QIcon>
#include <QPixmap>

namespace pb {

/// The program's pictures, drawn in code so the build carries no binary art: a printer glyph whose
/// badge tells the server state (green dot online, blue arrow while data arrives, grey cross
/// offline), the application icon, and the 500 x 300 About background. GUI thread.
QIcon TrayIconImage(TrayIcon which);
QIcon ApplicationIcon();
QPixmap AboutBackground();

} // namespace pb
