// The Qt print dialog over the printers of a private cupsd: OK gives the printer shown, cancel
// gives nothing.

#include "app/QtPrintDialog.h"
#include "PrivateCups.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace pb;
using namespace pb::test;

namespace {

/// Once a modal dialog is up, does act on it.
void WhenDialogIsUp(const std::function<void(QDialog&)>& act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(10);
}

TEST(QtPrintDialog, OkGivesTheChosenPrinterAndCancelNothing)
{
    TPrivateCupsOptions options;
    options.rawQueues = { "RAW1", "RAW2" };
    options.driverQueues = {};
    options.defaultQueue = "RAW1";
    TPrivateCups cups(options);
    QtPrintDialog dialog;

    WhenDialogIsUp([](QDialog& shown) { shown.accept(); });
    const std::optional<TPrintDialogChoice> chosen = dialog.ChoosePrinter({ "RAW1", "RAW2" }, "RAW2");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->Printer, "RAW2");
    // What the dialog showed comes back as the job's settings.
    EXPECT_EQ(chosen->Copies, 1);
    EXPECT_EQ(chosen->Orientation, 0);
    EXPECT_TRUE(chosen->Paper && !chosen->Paper->empty());

    WhenDialogIsUp([](QDialog& shown) { shown.reject(); });
    EXPECT_EQ(dialog.ChoosePrinter({ "RAW1", "RAW2" }, "RAW1"), std::nullopt);
}

} // namespace
