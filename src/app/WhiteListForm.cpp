#include "app/WhiteListForm.h"

#include "app/Artwork.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace pb {

TWhiteListAskForm::TWhiteListAskForm(const QString& productName, const QString& site, QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setFixedSize(442, 228);
    setWindowTitle(productName);
    setWindowIcon(ApplicationIcon());

    Label1 = new QLabel(QStringLiteral("This website is trying to connect to %1").arg(productName), this);
    Label1->move(16, 16);
    Label1->adjustSize();

    lblSite = new QLabel(site.isEmpty() ? QStringLiteral("Unknown Website") : site, this);
    lblSite->setGeometry(16, 40, 408, 104);
    lblSite->setWordWrap(true);
    lblSite->setAutoFillBackground(true);
    QPalette palette = lblSite->palette();
    palette.setColor(QPalette::Window, Qt::white);
    lblSite->setPalette(palette);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    lblSite->setFont(font);
    lblSite->setTextFormat(Qt::PlainText);

    chkRemember = new QCheckBox(QStringLiteral("Don't ask again for this site"), this);
    chkRemember->move(16, 152);
    chkRemember->adjustSize();
    chkRemember->setChecked(false);
    if (site.isEmpty())
        chkRemember->setEnabled(false);

    btnAllow = new QPushButton(QStringLiteral("Allow"), this);
    btnAllow->setGeometry(16, 184, 103, 32);
    btnAllow->setDefault(true);
    btnAllow->setAutoDefault(true);
    connect(btnAllow, &QPushButton::clicked, this, &QDialog::accept);

    // Escape and the close box reject the dialog, which means "Block" as the button does.
    btnBlock = new QPushButton(QStringLiteral("Block"), this);
    btnBlock->setGeometry(320, 184, 104, 32);
    btnBlock->setAutoDefault(false);
    connect(btnBlock, &QPushButton::clicked, this, &QDialog::reject);
}

bool TWhiteListAskForm::Ask(bool& remember)
{
    const bool allowed = exec() == QDialog::Accepted;
    // Set for either answer, so a block can be remembered as well.
    remember = chkRemember->isEnabled() && chkRemember->isChecked();
    return allowed;
}

} // namespace pb
