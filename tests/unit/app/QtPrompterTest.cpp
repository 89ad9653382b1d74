#include "app/QtPrompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

using namespace pb;

namespace {

/// Once a message box is up: its buttons' texts, then act on the box.
void WithMessageBox(std::vector<std::string>& texts, const std::function<void(QMessageBox&)>& act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &texts, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        for (QAbstractButton* button : box->buttons())
            texts.push_back(button->text().remove('&').toStdString());
        act(*box);
    });
    poll->start(10);
}

TEST(QtPrompterTest, EveryButtonIsShownAndAnswersWithItsOwnResult)
{
    struct Case {
        DialogButtons buttons;
        const char* click;
        ModalResult result;
    };
    const DialogButtons both = DialogButton::All | DialogButton::YesToAll;
    const Case cases[] = {
        { both, "All", mrAll },
        { both, "Yes to All", mrYesToAll },
        { ButtonSet(DialogButton::All), "All", mrAll },
        { ButtonSet(DialogButton::YesToAll), "Yes to All", mrYesToAll },
        { both | (DialogButton::NoToAll | DialogButton::Cancel), "No to All", mrNoToAll },
        { DialogButton::Yes | DialogButton::No, "No", mrNo },
        { DialogButton::Retry | DialogButton::Close, "Close", mrClose },
        { 0, "OK", mrOk },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        std::vector<std::string> texts;
        WithMessageBox(texts, [&c](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons())
                if (button->text().remove('&') == QString::fromLatin1(c.click))
                    return button->click();
            box.buttons().front()->click(); // no such button: any answer, the result tells
        });
        QtPrompter prompter;
        EXPECT_EQ(prompter.MessageDialog("Caption", "Text", DialogKind::Confirmation, c.buttons), c.result);
        // One button per button asked for (an empty set shows OK).
        EXPECT_EQ(texts.size(), c.buttons ? static_cast<size_t>(std::popcount(c.buttons)) : 1u);
    }
}

} // namespace
