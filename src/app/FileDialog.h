#pragma once

#include <string>

class QWidget;

namespace pb {

/// The open-file dialog. GUI thread; modal. Tests put a scripted stand-in in its place, so no
/// dialog is ever left open.
class FileDialog {
public:
    virtual ~FileDialog() = default;

    /// Lets the user choose one existing file; filter in Qt's form ("PFX file (*.pfx)"). Returns
    /// the chosen path, or empty text when the dialog was cancelled. Never throws.
    virtual std::string ChooseFileToOpen(QWidget* parent, const std::string& filter) = 0;
};

/// QFileDialog::getOpenFileName.
class QtFileDialog : public FileDialog {
public:
    std::string ChooseFileToOpen(QWidget* parent, const std::string& filter) override;
};

} // namespace pb
