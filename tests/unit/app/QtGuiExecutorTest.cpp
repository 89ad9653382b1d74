#include "app/QtGuiExecutor.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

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
