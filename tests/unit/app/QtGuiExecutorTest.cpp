#include "app/QtGuiExecutor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace pb;

TEST(QtGuiExecutor, InvokeRunsOnTheGuiThreadAndCarriesExceptionsBack)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QObject context;
    QtGuiExecutor gui(&context);
    EXPECT_TRUE(gui.IsGuiThread());

    bool ranOnGui = false;
    bool rethrown = false;
    bool posted = false;
    int inline_ = 0;
    gui.Invoke([&] { ++inline_; });
    EXPECT_EQ(inline_, 1) << "runs inline on the GUI thread";

    std::thread worker([&] {
        EXPECT_FALSE(gui.IsGuiThread());
        gui.Invoke([&] { ranOnGui = gui.IsGuiThread(); });
        try {
            gui.Invoke([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            rethrown = std::string(e.what()) == "boom";
        }
        gui.Post([&] {
            posted = true;
            QCoreApplication::quit();
        });
    });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    worker.join();
    EXPECT_TRUE(ranOnGui);
    EXPECT_TRUE(rethrown);
    EXPECT_TRUE(posted);
}

// A modal dialog runs a nested loop on the GUI thread; a connection thread that calls Invoke
// meanwhile must be served inside it, or both wait on each other.
TEST(QtGuiExecutor, InvokeIsServedWhileTheGuiThreadRunsANestedLoop)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QObject context;
    QtGuiExecutor gui(&context);
    for (const QEventLoop::ProcessEventsFlag flags : { QEventLoop::AllEvents, QEventLoop::DialogExec }) {
        SCOPED_TRACE(static_cast<int>(flags));
        int depth = 0; // GUI thread only
        int servedAtDepth = -1;
        std::atomic<bool> returned { false };
        std::thread worker;
        QTimer::singleShot(0, &context, [&] {
            QEventLoop nested;
            ++depth;
            worker = std::thread([&] {
                gui.Invoke([&] { servedAtDepth = depth; });
                returned = true;
                gui.Post([&] { nested.quit(); });
            });
            // Without the nested loop serving Invoke, it ends here and the outer loop serves it late.
            QTimer::singleShot(3000, &nested, &QEventLoop::quit);
            nested.exec(flags);
            --depth;
            gui.Post([&] { QCoreApplication::quit(); });
        });
        QTimer::singleShot(10000, &app, &QCoreApplication::quit);
        app.exec();
        worker.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(servedAtDepth, 1) << "Invoke was served inside the nested loop";
    }
}
