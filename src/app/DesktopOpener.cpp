/*
 * Turns the local path into a file URL and lets QDesktopServices open it.
 */
#include "app/DesktopOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace pb {

bool QtDesktopOpener::OpenFile(const std::string& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace pb
