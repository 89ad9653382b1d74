#include "app/QtPrompter.h"

#include "app/WhiteListForm.h"
#include "core/Branding.h"

#include <QMessageBox>
#include <utility>

namespace pb {

namespace {

constexpr std::pair<DialogButton, QMessageBox::StandardButton> kButtons[] = {
    { DialogButton::Yes, QMessageBox::Yes },
    { DialogButton::No, QMessageBox::No },
    { DialogButton::OK, QMessageBox::Ok },
    { DialogButton::Cancel, QMessageBox::Cancel },
    { DialogButton::Abort, QMessageBox::Abort },
    { DialogButton::Retry, QMessageBox::Retry },
    { DialogButton::Ignore, QMessageBox::Ignore },
    { DialogButton::All, QMessageBox::YesToAll },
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

ModalResult ResultOf(QMessageBox::StandardButton button, DialogButtons asked)
{
    switch (button) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Cancel:
        return mrCancel;
    case QMessageBox::Abort:
        return mrAbort;
    case QMessageBox::Retry:
        return mrRetry;
    case QMessageBox::Ignore:
        return mrIgnore;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::YesToAll:
        return (asked & ButtonSet(DialogButton::All)) ? mrAll : mrYesToAll;
    case QMessageBox::NoToAll:
        return mrNoToAll;
    case QMessageBox::Close:
        return mrClose;
    default:
        return mrNone;
    }
}

} // namespace

ModalResult QtPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QMessageBox::StandardButtons standard;
    for (const auto& [ours, theirs] : kButtons)
        if (buttons & ButtonSet(ours))
            standard |= theirs;
    box.setStandardButtons(standard == QMessageBox::StandardButtons() ? QMessageBox::Ok : standard);
    return ResultOf(static_cast<QMessageBox::StandardButton>(box.exec()), buttons);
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
