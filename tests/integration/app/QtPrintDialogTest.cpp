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
    EXPECT_EQ(dialog.ChoosePrinter({ "RAW1", "RAW2" }, "RAW2"), std::optional<std::string>("RAW2"));

    WhenDialogIsUp([](QDialog& shown) { shown.reject(); });
    EXPECT_EQ(dialog.ChoosePrinter({ "RAW1", "RAW2" }, "RAW1"), std::nullopt);
}

} // namespace
