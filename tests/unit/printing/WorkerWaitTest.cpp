#include "printing/printer/WorkerWait.h"

#include "GuiApplication.h"

#include <QEventLoop>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Each page's message reaches the GUI thread as a queued event; a wait that one of them runs must
// let the others run meanwhile: those queued behind it before it began (two pages sending at the
// same moment) as well as those that come during it.
TEST(WorkerWaitTest, EventsQueuedToTheGuiThreadRunWhileAWaitServes)
{
    EnsureGuiApplication();
    const struct {
        const char* what;
        bool queuedBefore; // else queued from another thread while the wait runs
    } cases[] = {
        { "queued behind the event that waits", true },
        { "queued during the wait", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point start = Clock::now();
        Clock::time_point otherRan {}, waitEnded {};
        QEventLoop outer;
        const auto other = [&] { otherRan = Clock::now(); };
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                RunOnWorker([&] {
                    if (!c.queuedBefore)
                        QMetaObject::invokeMethod(QCoreApplication::instance(), other, Qt::QueuedConnection);
                    std::this_thread::sleep_for(1s);
                });
                waitEnded = Clock::now();
                outer.quit();
            },
            Qt::QueuedConnection);
        if (c.queuedBefore)
            QMetaObject::invokeMethod(QCoreApplication::instance(), other, Qt::QueuedConnection);
        outer.exec();
        ASSERT_NE(otherRan, Clock::time_point {});
        EXPECT_LT(otherRan - start, 500ms)
            << "the other event ran " << std::chrono::duration_cast<std::chrono::milliseconds>(otherRan - start).count()
            << " ms after the start, the wait ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waitEnded - start).count() << " ms";
    }
}

} // namespace
