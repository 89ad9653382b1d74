// The printer-icon cache on the fake printer information source: sizes, shared images, and how
// names find their icon.

#include "printing/printer/PrinterIcons.h"
#include "GuiApplication.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/printer/PrinterInfo.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

using namespace pb;
using namespace pb::test;

namespace {

// Icons travel as Base64 text. Anything that does not begin with the PNG signature gives a null
// image, so other formats fail the test even if Qt could read them.
QImage Decode(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return bytes.startsWith("\x89PNG") ? QImage::fromData(bytes, "PNG") : QImage();
}

TSpoolPrinterSnapshot Queue(const std::string& name, const std::string& uri, uint32_t type)
{
    TSpoolPrinterSnapshot p;
    p.name = name;
    p.deviceUri = uri;
    p.type = type;
    return p;
}

class PrinterIconsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        // The icon theme is shared by the whole process, so the current one is saved here and put
        // back in TearDown.
        m_themeName = QIcon::themeName();
        m_themePaths = QIcon::themeSearchPaths();
        // The desktop's icon theme, as a session would select it.
        QIcon::setThemeSearchPaths({ QStringLiteral("/usr/share/icons") });
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        Source.SetPrinters({ Queue("Office", "socket://127.0.0.1:9100", 0), Queue("Lab", "usb://Maker/Model", 0),
            Queue("Front", "ipp://print.example:631/printers/Front", 0x2),
            Queue("FrontDesk", "ipp://other.example/printers/FrontDesk", 0x2) });
        // The source installed before is kept, because the pointer to this fixture's Source must
        // not stay installed once the fixture is destroyed.
        m_previous = SetPrinterInfoSource(&Source);
    }
    void TearDown() override
    {
        // The cache outlives a test, so it is emptied here; the test of the empty cache relies on
        // starting without icons.
        FreePrinterIcons();
        SetPrinterInfoSource(m_previous);
        QIcon::setThemeName(m_themeName);
        QIcon::setThemeSearchPaths(m_themePaths);
    }

    FakePrinterInfoSource Source;

private:
    PrinterInfoSource* m_previous = nullptr;
    QString m_themeName;
    QStringList m_themePaths;
};

} // namespace

TEST_F(PrinterIconsTest, IconsArePngsOfTheSizeClassesEdge)
{
    // Classes 1 to 4 have their own edge length. Values outside that range, here 7 and 0, get 32
    // pixels like class 2.
    for (const auto& [sizeClass, edge] :
        { std::pair { 1, 16 }, { 2, 32 }, { 3, 48 }, { 4, 256 }, { 7, 32 }, { 0, 32 } }) {
        // Loads again without freeing first, so each load must replace the icons of the previous
        // size.
        LoadPrinterIcons(sizeClass);
        const QImage image = Decode(GetPrinterIcon("Office"));
        ASSERT_FALSE(image.isNull()) << sizeClass;
        EXPECT_EQ(image.size(), QSize(edge, edge)) << sizeClass;
    }
}

TEST_F(PrinterIconsTest, PrintersOfAKindShareTheirImage)
{
    LoadPrinterIcons(2);
    EXPECT_EQ(GetPrinterIcon("Office"), GetPrinterIcon("Lab"));
    EXPECT_EQ(GetPrinterIcon("Front"), GetPrinterIcon("FrontDesk"));
    // The theme has a network printer of its own.
    EXPECT_NE(GetPrinterIcon("Office"), GetPrinterIcon("Front"));
}

TEST_F(PrinterIconsTest, NamesFindTheirWholePrinter)
{
    LoadPrinterIcons(2);
    const std::string local = GetPrinterIcon("Office");
    const std::string network = GetPrinterIcon("Front");
    // An empty string is also the answer for an unknown name, so without this check the
    // comparisons for local names could pass with no icon found.
    ASSERT_FALSE(local.empty());
    struct Case {
        const char* name;
        const std::string& icon;
    } found[] = {
        { "office", local },
        { "\\\\print.example\\Front", network },
        { "\\\\PRINT.example\\front", network },
        { "\\\\other.example\\FrontDesk", network },
    };
    for (const Case& c : found)
        EXPECT_EQ(GetPrinterIcon(c.name), c.icon) << c.name;
    // Never by a part of a name, and the server must be the printer's own.
    for (const char* name : { "Offic", "Office 2", "\\\\print.example\\Fro", "\\\\print.example\\FrontDesk",
             "\\\\print\\Front", "\\\\print.example", "\\\\\\Front", "\\\\print.example\\Office" })
        EXPECT_EQ(GetPrinterIcon(name), "") << name;
}

TEST_F(PrinterIconsTest, AnEmptyCacheKnowsNoIcons)
{
    EXPECT_EQ(GetPrinterIcon("Office"), "");
    LoadPrinterIcons(1);
    EXPECT_NE(GetPrinterIcon("Office"), "");
    FreePrinterIcons();
    EXPECT_EQ(GetPrinterIcon("Office"), "");
    Source.FailWith("Unable to connect to the print server");
    // A source that fails leaves the cache empty, and the load does not throw.
    LoadPrinterIcons(1);
    EXPECT_EQ(GetPrinterIcon("Office"), "");
}
