// The windows that a page's message can open run nested event loops on the GUI thread: another
// page's message, queued behind the one that opens the window, must run while the window is up.

#include "GuiGapMeter.h"
#include "PrivateCups.h"
#include "app/QtPrintDialog.h"
#include "app/QtPrompter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

/// How long the window stays up: the other event must have run well before.
constexpr auto kShown = 200ms;

/// Notes when a dialog was last shown.
class ShowWatcher : public QObject {
public:
    ShowWatcher() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShowWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QDialog*>(watched))
            shown = Clock::now();
        return false;
    }
    Clock::time_point shown {};
};

/// Runs open in an event queued to the GUI thread with another event queued right behind it, and
/// returns how long after the window open shows was shown the other one ran (kShown or more:
/// not while the window was up). The window is rejected once kShown has passed.
std::chrono::milliseconds DelayOfTheEventBehind(const std::function<void()>& open)
{
    const ShowWatcher watcher;
    QEventLoop outer;
    Clock::time_point otherRan {};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            QTimer::singleShot(kShown, Qt::PreciseTimer, [] {
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            });
            open();
            outer.quit();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { otherRan = Clock::now(); }, Qt::QueuedConnection);
    outer.exec();
    EXPECT_NE(watcher.shown, Clock::time_point {}) << "no dialog was shown";
    if (otherRan == Clock::time_point {})
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(otherRan - watcher.shown);
}

TEST(NestedLoopDelivery, EventsQueuedBehindTheOneThatOpensAWindowRunWhileItIsUp)
{
    // Raw queues only: Qt's print support leaks the cache of a driver queue's PPD (LeakSanitizer).
    TPrivateCupsOptions options;
    options.rawQueues = { "RAW1", "RAW2" };
    options.driverQueues = {};
    options.defaultQueue = "RAW1";
    const TPrivateCups cups(options);
    QtPrompter prompter;
    QtPrintDialog printDialog;
    const struct {
        const char* window;
        std::function<void()> open;
    } cases[] = {
        { "error box",
            [&] { prompter.MessageDialog("Caption", "Failed", DialogKind::Error, ButtonSet(DialogButton::OK)); } },
        { "question",
            [&] {
                prompter.MessageDialog(
                    "Caption", "Go on?", DialogKind::Confirmation, DialogButton::Yes | DialogButton::No);
            } },
        { "manual-duplex prompt", [&] { prompter.ManualDuplexPrompt("Caption", "Turn the sheets over"); } },
        { "site question", [&] { prompter.AskSite("https://example.com", true); } },
        { "print dialog",
            [&] {
                printDialog.ChoosePrinter({ "RAW1", "RAW2" }, "RAW2");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        const std::chrono::milliseconds delay = DelayOfTheEventBehind(c.open);
        EXPECT_LT(delay, 50ms * kSanitizerTimeFactor) << delay.count() << " ms";
    }
}

} // namespace
