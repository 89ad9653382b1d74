// The windows' layout at their fixed sizes: every named control lies inside its parent, named
// controls side by side never overlap, and no caption is cut (each control is at least as large as
// its text needs). With PB_SCREENSHOT_DIR set, each window (each settings tab) is also saved
// there as a PNG for a person to look at.

#include "app/SettingsForm.h"
#include "app/ViewLogsForm.h"

#include "TestFiles.h"
#include "WindowTestSupport.h"
#include "platform/linux/JsonLinesEventLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace pb {
namespace {

using test::WriteText;

// Qt gives its own inner widgets names starting with "qt_", such as a scroll area's viewport;
// those and unnamed widgets are left out of the layout checks.
bool IsNamedControl(const QWidget* w)
{
    const QString name = w->objectName();
    return !name.isEmpty() && !name.startsWith(QStringLiteral("qt_"));
}

std::string Name(const QWidget* w)
{
    return w->objectName().toStdString();
}

/// The controls of window that are on screen now.
std::vector<QWidget*> VisibleControls(const QWidget& window)
{
    std::vector<QWidget*> out;
    // findChildren goes through all levels, so nested controls are included. isVisibleTo is false
    // for controls on a tab page that is not current, so a caller has to select each tab in turn.
    for (QWidget* w : window.findChildren<QWidget*>())
        if (IsNamedControl(w) && w->isVisibleTo(&window))
            out.push_back(w);
    return out;
}

// Call it after Settle(), when the geometry is final. Its checks are EXPECTs, so one run reports
// every misplaced control, with the view's name in each failure.
void ExpectTidy(const QWidget& window, const std::string& view)
{
    SCOPED_TRACE(view);
    const std::vector<QWidget*> controls = VisibleControls(window);
    // Without this, a window in which no named control is found would pass, as the loop below
    // would have nothing to check.
    EXPECT_GT(controls.size(), 0u);
    for (size_t i = 0; i < controls.size(); ++i) {
        const QWidget* w = controls[i];
        const QWidget* parent = w->parentWidget();
        // geometry() is in the parent's coordinates and rect() is the parent's own area in the
        // same coordinates, so the two compare directly.
        EXPECT_TRUE(parent->rect().contains(w->geometry())) << Name(w) << " leaves " << Name(parent);
        // Labels and buttons have to show their whole text, so they are held to sizeHint. Other
        // controls, such as edits and lists, can scroll their content and need only their minimum.
        const QSize need = qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w)
            ? w->sizeHint()
            : w->minimumSizeHint();
        EXPECT_GE(w->width(), need.width()) << Name(w) << " is cut";
        EXPECT_GE(w->height(), need.height()) << Name(w) << " is cut";
        // Starting at i + 1 compares each pair once. Only controls with the same parent are
        // compared, since their geometries share coordinates and a nested control rightly lies on
        // top of its container.
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (const QWidget* other = controls[j]; other->parentWidget() == parent) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry())) << Name(w) << " overlaps " << Name(other);
            }
    }
    // Tab captions are painted by the tab bar and are not widgets, so the loop above cannot see
    // them; each tab's width is compared with the width of its text.
    for (const QTabBar* bar : window.findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(&window))
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
                << bar->tabText(i).toStdString() << " is cut";
        }
    }
}

void SaveScreenshot(QWidget& window, const std::string& name)
{
    const char* folder = std::getenv("PB_SCREENSHOT_DIR");
    // An unset or empty variable means no pictures. When it is set, a picture that cannot be
    // saved, for instance because the folder does not exist, fails the test.
    if (!folder || !*folder)
        return;
    EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
}

// Showing, resizing and switching tabs post events, and handling those can post more, so several
// rounds are run before anything is measured.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class WindowLayoutTest : public test::WindowTest { };

TEST_F(WindowLayoutTest, SettingsWindowOnEveryTab)
{
    WriteText(DataFile("allow_list"), "Shop.example.com:8443\r\n*.example.com\r\n");
    WriteText(DataFile("san"), "printer.local\r\n10.0.0.5\r\n");
    TConfigManager::SetString("ProxyHost", "proxy.example.com");
    TConfigManager::SetString("ProxyPort", "3128");
    TConfigManager::SetString("ProxyAuth", "BASIC");
    TConfigManager::SetString("ProxyUser", "alice");
    TConfigManager::SetString("ProxyPass", "secret");
    TSettingsFormContext context;
    context.prompter = &m_prompter;
    context.opener = &m_opener;
    context.fileDialog = &m_fileDialog;
    TSettingsForm form(context);
    form.show();
    Settle();
    EXPECT_EQ(form.size(), QSize(615, 447));

    auto* tabs = test::Child<QTabWidget>(form, "tabSettings");
    ASSERT_NE(tabs, nullptr);
    // Indexed by tab position, so it needs one entry for each tab, in the tabs' order.
    const char* const names[] = { "settings-sites", "settings-proxy", "settings-security", "settings-advanced" };
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        Settle();
        ExpectTidy(form, names[i]);
        SaveScreenshot(form, names[i]);
    }
    // The inner tab control's second page is outside the loop above, which only changes the outer
    // tabs. The first outer tab is selected again so that the inner page is on screen when
    // checked.
    tabs->setCurrentIndex(0);
    test::Child<QTabWidget>(form, "pageControl1")->setCurrentIndex(1);
    Settle();
    ExpectTidy(form, "settings-sites-blocked");
}

TEST_F(WindowLayoutTest, LogWindowAndItsTextBoxGrowingWithIt)
{
    const std::string path = m_root / "events.jsonl";
    JsonLinesEventLog log(path, GetEventLogSourceName());
    log.Write(EventType::Error, "Error trying to change server port: the text is not a number");
    log.Write(EventType::Information, "Print Jobs Watcher reset succeeded.");
    TViewLogsForm form(log);
    form.show();
    Settle();
    const auto* memo = test::Child<QPlainTextEdit>(form, "Memo1");
    ASSERT_NE(memo, nullptr);
    ExpectTidy(form, "logs");
    EXPECT_EQ(memo->geometry(), form.rect()) << "the text box fills the window";
    SaveScreenshot(form, "logs");

    // Larger than the starting size in both directions; Settle() lets the resize reach the text
    // box before its geometry is compared.
    form.resize(900, 600);
    Settle();
    EXPECT_EQ(memo->geometry(), form.rect());
}

} // namespace
} // namespace pb
