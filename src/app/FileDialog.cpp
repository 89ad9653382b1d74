/*
 * Runs Qt's modal open-file dialog, with the title and start folder left to Qt.
 */
#include "app/FileDialog.h"

#include <QFileDialog>

namespace pb {

std::string QtFileDialog::ChooseFileToOpen(QWidget* parent, const std::string& filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QString::fromStdString(filter)).toStdString();
}

} // namespace pb
