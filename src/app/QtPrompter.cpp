#include "app/QtPrompter.h"

#include "app/WhiteListForm.h"
#include "core/Branding.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace pb {

namespace {

// The box's button for each of ours. Qt has no standard "All" button: it gets one of its own, so
// that "All" and "Yes to All" stay two buttons with two results.
constexpr std::pair<DialogButton, QMessageBox::StandardButton> kButtons[] = {
    { DialogButton::Yes, QMessageBox::Yes },
    { DialogButton::No, QMessageBox::No },
    { DialogButton::OK, QMessageBox::Ok },
    { DialogButton::Cancel, QMessageBox::Cancel },
    { DialogButton::Abort, QMessageBox::Abort },
    { DialogButton::Retry, QMessageBox::Retry },
    { DialogButton::Ignore, QMessageBox::Ignore },
    { DialogButton::All, QMessageBox::NoButton },
    { DialogButton::NoToAll, QMessageBox::NoToAll },
    { DialogButton::YesToAll, QMessageBox::YesToAll },
    { DialogButton::Help, QMessageBox::Help },
    { DialogButton::Close, QMessageBox::Close },
};

QMessageBox::Icon IconOf(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Warning:
        return QMessageBox::Warning;
    case DialogKind::Error:
        return QMessageBox::Critical;
    case DialogKind::Information:
        return QMessageBox::Information;
    case DialogKind::Confirmation:
        return QMessageBox::Question;
    case DialogKind::Custom:
        return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

} // namespace

ModalResult QtPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    std::vector<std::pair<QAbstractButton*, DialogButton>> shown;
    for (const auto& [ours, theirs] : kButtons) {
        if (!(buttons & ButtonSet(ours)))
            continue;
        QAbstractButton* button = theirs == QMessageBox::NoButton
            ? box.addButton(QMessageBox::tr("All"), QMessageBox::YesRole)
            : box.addButton(theirs);
        shown.emplace_back(button, ours);
    }
    if (shown.empty())
        shown.emplace_back(box.addButton(QMessageBox::Ok), DialogButton::OK);
    box.exec();
    // Closed without a button (the window's close with no escape button): no result.
    for (const auto& [button, ours] : shown)
        if (button == box.clickedButton())
            return ResultOfButton(ours);
    return mrNone;
}

SiteAnswer QtPrompter::AskSite(const std::string& site, bool canRemember)
{
    TWhiteListAskForm form(
        QString::fromStdString(Branding().productName), QString::fromStdString(canRemember ? site : ""));
    SiteAnswer answer;
    answer.allowed = form.Ask(answer.remember);
    return answer;
}

} // namespace pb
