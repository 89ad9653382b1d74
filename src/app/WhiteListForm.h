#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pb {

/// The window that asks whether a web site may connect. One window per question; shown modally.
class TWhiteListAskForm : public QDialog {
public:
    /// site: the host or host:port to show; empty shows "Unknown Website" and nothing can be
    /// remembered.
    TWhiteListAskForm(const QString& productName, const QString& site, QWidget* parent = nullptr);

    /// Shows the window modally; true when "Allow" closed it. remember tells whether the user
    /// ticked "Don't ask again for this site".
    bool Ask(bool& remember);

    QLabel* Label1 = nullptr;
    QLabel* lblSite = nullptr;
    QCheckBox* chkRemember = nullptr;
    QPushButton* btnAllow = nullptr;
    QPushButton* btnBlock = nullptr;
};

} // namespace pb
