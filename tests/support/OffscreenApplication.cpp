// One QApplication for the window tests, made before the first test and ended after the last.
// It runs on the offscreen platform unless the run names another (a real X server, for
// screenshots), so the tests need no display.

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    char m_name[17] = "app_window_tests";
    char* m_argv[2] = { m_name, nullptr };
    int m_argc = 1;
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_application
    = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

} // namespace
