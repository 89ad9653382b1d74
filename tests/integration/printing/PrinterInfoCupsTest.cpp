// The printer information on CUPS, against a private cupsd: the WMI printer classes, the user's
// default printer, the driver queries, the paper and tray queries of the sample driver, status
// words and printer icons.

#include "GuiApplication.h"
#include "PrivateCups.h"
#include "TestFiles.h"
#include "platform/linux/CupsPrinterInfoSource.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/info/PrinterStatus.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/printer/OSPrinters.h"
#include "printing/printer/PrinterIcons.h"
#include "printing/printer/PrinterInfo.h"
#include "wmi/WmiQuery.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace pb;
using namespace pb::test;

namespace {

// The functions under test are global, so the fixture puts its own information source, WMI
// providers and printer object behind them and takes them out again afterwards. The tests then
// change queues, user options or jobs on the private server and read the effect back through WMI
// queries, JSON answers and the printer functions. Source and Spooler are members, which exist
// before SetUp and until after TearDown, so the global state never outlasts what it was set up
// with.
class PrinterInfoCupsTest : public ::testing::Test {
protected:
    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.rawQueues = { "RAW1", "RAW2" };
        options.driverQueues = { "PPD1" };
        // PPD1 is the server's default, so the tests that move the user's default to RAW1 can tell
        // the two apart.
        options.defaultQueue = "PPD1";
        return options;
    }

    void SetUp() override
    {
        EnsureGuiApplication();
        // The former source is kept, because TearDown has to put it back for whatever runs next in
        // this process.
        m_previous = SetPrinterInfoSource(&Source);
        RegisterPrinterWmiProviders(WmiProviders(), Source);
        InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler));
    }
    void TearDown() override
    {
        // The installed printer was built on Spooler and must go while that member still exists.
        FreePrinter();
        FreePrinterIcons();
        for (const char* name : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" })
            WmiProviders().Unregister(name);
        SetPrinterInfoSource(m_previous);
    }

    /// The server's own default destination (CUPS-Get-Default), which lpoptions never changes.
    static std::string ServerDefault()
    {
        // cupsDoRequest frees the request itself; only the response is left to delete. It is null
        // when the request fails, and the name then stays empty.
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
        std::string name;
        // The string belongs to the response, so it is copied into name before ippDelete.
        if (ipp_attribute_t* attr = response ? ippFindAttribute(response, "printer-name", IPP_TAG_NAME) : nullptr)
            name = ippGetString(attr, 0, nullptr);
        ippDelete(response);
        return name;
    }

    // The file's plain text, so that a test can also check lines that the switch of the default
    // must leave alone.
    static std::string UserOptions() { return ReadText(std::string(std::getenv("HOME")) + "/.cups/lpoptions"); }

    TPrivateCups Cups { Queues() };
    CupsSpoolApi Spooler;
    CupsPrinterInfoSource Source;

private:
    PrinterInfoSource* m_previous = nullptr;
};

// The PNG signature is checked first, and other data gives a null image. Without that check
// another image format might be decoded and pass as PNG.
QImage Decode(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return bytes.startsWith("\x89PNG") ? QImage::fromData(bytes, "PNG") : QImage();
}

} // namespace

TEST_F(PrinterInfoCupsTest, WmiPrinterIsDefaultOnceTheUsersDefaultMovesToIt)
{
    const std::string port = "socket://127.0.0.1:" + std::to_string(Cups.Capture("RAW1").Port());
    auto row = [] {
        const std::vector<TWmiRow> rows
            = QueryWmi("Win32_Printer", { "Caption", "Default", "PortName" }, "Caption = \"RAW1\"");
        EXPECT_EQ(rows.size(), 1u);
        // The expectation above doesn't end the lambda, so an empty result is handled here before
        // front() is reached.
        return rows.empty() ? std::vector<std::string> {} : rows.front().Lines();
    };
    EXPECT_EQ(row(), (std::vector<std::string> { "Caption=RAW1", "Default=False", "PortName=" + port }));
    // PPD1 is the default at first, so the row for RAW1 has to change for the later check to hold.
    EXPECT_EQ(QueryWmi("Win32_Printer", { "Caption" }, "Default = TRUE").front().Value("Caption"), "PPD1");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetDefaultPrinter("RAW1"));
    // The time is only recorded in the test report; no limit is checked.
    RecordProperty("set_default_ms",
        std::to_string(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()));
    EXPECT_EQ(row(), (std::vector<std::string> { "Caption=RAW1", "Default=True", "PortName=" + port }));
    // Exactly one row: PPD1 must have lost the mark when RAW1 got it.
    EXPECT_EQ(QueryWmi("Win32_Printer", { "Caption" }, "Default = TRUE").size(), 1u);
}

TEST_F(PrinterInfoCupsTest, SetDefaultPrinterChangesTheUsersDefaultOnly)
{
    // An option the user set for another queue survives the switch.
    Cups.SetUserDefault("RAW2");
    WriteText(
        std::string(std::getenv("HOME")) + "/.cups/lpoptions", "Default RAW2\nDest PPD1 sides=two-sided-long-edge\n");
    EXPECT_EQ(Source.DefaultPrinterName(), "RAW2");

    // The name is matched without regard to case, and the queue's own spelling, RAW1, is what gets
    // stored.
    EXPECT_TRUE(SetDefaultPrinter("raw1"));
    EXPECT_EQ(Source.DefaultPrinterName(), "RAW1");
    EXPECT_EQ(Spooler.DefaultPrinterName(), "RAW1");
    // The switch must stay in the user's options; the server's default, which other users share,
    // is still PPD1.
    EXPECT_EQ(ServerDefault(), "PPD1");
    const std::string options = UserOptions();
    EXPECT_NE(options.find("Default RAW1"), std::string::npos) << options;
    EXPECT_NE(options.find("Dest PPD1 sides=two-sided-long-edge"), std::string::npos) << options;

    // An unknown queue is refused before anything is written: the options file is compared as a
    // whole with its earlier text.
    EXPECT_FALSE(SetDefaultPrinter("NoSuchQueue"));
    EXPECT_EQ(Source.DefaultPrinterName(), "RAW1");
    EXPECT_EQ(UserOptions(), options);
    EXPECT_EQ(ServerDefault(), "PPD1");
}

TEST_F(PrinterInfoCupsTest, DriverNameAndVersion)
{
    // What a raw print job on an installed printer asks: the driver, then its version.
    const auto start = std::chrono::steady_clock::now();
    // These are the first driver queries of the test, so the measured time doesn't profit from
    // earlier ones.
    EXPECT_EQ(GetPrinterDriverVersion(GetPrinterDriverName("PPD1")), 3);
    RecordProperty("driver_queries_ms",
        std::to_string(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()));
    EXPECT_EQ(GetPrinterDriverName("PPD1"), "Generic PostScript Printer");
    // Driver lookups ignore case too, as the queue is called RAW2.
    EXPECT_EQ(GetPrinterDriverName("raw2"), "Local Raw Printer");
    EXPECT_EQ(GetPrinterDriverVersion("Local Raw Printer"), 3);
    // An unknown printer gives an empty name, not an exception.
    EXPECT_EQ(GetPrinterDriverName("Missing"), "");
}

TEST_F(PrinterInfoCupsTest, PapersAndTraysOfTheSampleDriver)
{
    const Json ppd1 { { "printer_name", "PPD1" } };
    // The order is part of the expectation: the papers go from narrow to wide, for example A5 (148
    // mm), A4 (210 mm), Letter (216 mm), A3 (297 mm), and Letter comes before the equally wide but
    // longer Legal.
    const Json papers = GetPapers(ppd1);
    EXPECT_EQ(DumpJson(papers),
        R"({"papers":["EnvMonarch","Env10","EnvDL","A5","EnvC5","ISOB5","B5","Executive","A4","Letter","Legal","Tabloid","A3"]})");
    EXPECT_EQ(DumpJson(GetTrays(ppd1)), R"({"trays":["auto","top","manual"]})");
    EXPECT_EQ(GetDefaultPaperName(ppd1), "Letter");
    // The sample driver names no default source (no media-source-default); the user's own
    // option gives one.
    EXPECT_EQ(GetDefaultTrayName(ppd1), "");
    Cups.SetUserDefault("PPD1");
    WriteText(std::string(std::getenv("HOME")) + "/.cups/lpoptions",
        "Dest PPD1 media-source=manual media=iso_a4_210x297mm\n");
    // The options file changed behind the installed printer's back, so it has to read its data
    // again before the queries are repeated.
    Printer->Refresh();
    EXPECT_EQ(GetDefaultTrayName(ppd1), "manual");
    // The user's media option takes precedence over the driver's default, which was Letter above.
    EXPECT_EQ(GetDefaultPaperName(ppd1), "A4");
    // A4 at 300 dpi with the driver's 4.23 mm margins.
    EXPECT_EQ(DumpJson(GetPaperInfo(Json { { "printer_name", "PPD1" }, { "paper_name", "A4" } })),
        R"({"dpi":300,"width":2480,"height":3508,"printableArea":{"left":50,"top":50,"right":2430,"bottom":3458}})");
    // The WMI printer names the same papers.
    std::string names;
    // WMI shows an array as bare names in brackets with commas and no quotes, so the JSON list is
    // rebuilt in that form.
    for (const auto& name : papers["papers"])
        names += (names.empty() ? "" : ",") + name.get<std::string>();
    EXPECT_EQ(QueryWmi("Win32_Printer", { "PrinterPaperNames" }, "Name = 'PPD1'").front().Value("PrinterPaperNames"),
        "[" + names + "]");
    // A raw queue has no driver to ask and gets the three fallback papers, in their own fixed
    // order and not by width.
    EXPECT_EQ(DumpJson(GetPapers(Json { { "printer_name", "RAW1" } })), R"({"papers":["Letter","A4","Legal"]})");
    // PrinterSupportsDuplex takes no name and answers for the selected printer, so PPD1 is
    // selected first.
    Printer->SetPrinter("PPD1");
    EXPECT_FALSE(PrinterSupportsDuplex()); // the sample driver is one-sided
}

TEST_F(PrinterInfoCupsTest, StatusWordsOfAStoppedQueue)
{
    // 0x481 is 0x400 (printing) + 0x80 (offline) + 0x1 (paused). The words come out
    // alphabetically, not in the order of the bits, which would put PAUSED first.
    EXPECT_EQ(JoinWords(PrinterStatusToStrings(0x481)), "OFFLINE,PAUSED,PRINTING");
    EXPECT_TRUE(PrinterStatusToStrings(0).empty());
    const auto state = [] {
        return QueryWmi("Win32_Printer", { "PrinterState", "WorkOffline" }, "Name = 'RAW2'").front().Lines();
    };
    EXPECT_EQ(state(), (std::vector<std::string> { "PrinterState=0", "WorkOffline=False" }));
    Cups.RunTool({ "cupsdisable", "RAW2" });
    // A stopped queue shows in both properties: the paused bit in PrinterState, and WorkOffline.
    EXPECT_EQ(state(), (std::vector<std::string> { "PrinterState=1", "WorkOffline=True" }));
    EXPECT_EQ(JoinWords(PrinterStatusToStrings(1)), "PAUSED");
}

TEST_F(PrinterInfoCupsTest, JobsAreListedInAscendingIdOrder)
{
    Printer->SetPrinter("RAW1");
    Printer->SetRawMode(true);
    std::vector<int32_t> ids;
    for (const char* title : { "first-label", "second-label" }) {
        Printer->SetTitle(title);
        Printer->BeginDoc();
        int32_t written = 0;
        ASSERT_TRUE(Printer->Write("data", 4, written));
        // The ids are kept in the order of sending. The server numbers jobs upwards, so this is
        // also the ascending order expected below.
        ids.push_back(Printer->EndDoc());
    }
    // The pattern matches both titles, and the row count shows that nothing else was picked up.
    const std::vector<TWmiRow> rows = QueryWmi("Win32_PrintJob", { "JobId", "Name" }, "Name LIKE '%label%'");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Lines(), (std::vector<std::string> { "JobId=" + std::to_string(ids[0]), "Name=first-label" }));
    EXPECT_EQ(rows[1].Lines(), (std::vector<std::string> { "JobId=" + std::to_string(ids[1]), "Name=second-label" }));
}

TEST_F(PrinterInfoCupsTest, PrinterIconsArePngsWithAndWithoutATheme)
{
    // Theme name and search paths are global to the application, so they are saved here and
    // restored once both icons have been made.
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    auto icons = [](int sizeClass) {
        // The icons are loaded anew on each call, so a changed theme or size takes effect;
        // GetPrinterIcon alone only hands out what was loaded.
        LoadPrinterIcons(sizeClass);
        return GetPrinterIcon("PPD1");
    };
    QIcon::setThemeSearchPaths({ QStringLiteral("/usr/share/icons") });
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("printer"))) << "adwaita-icon-theme is not installed";
    const std::string themed = icons(3);
    QIcon::setThemeSearchPaths({ QString::fromStdString(Cups.Root()) }); // a folder without any icon theme
    const std::string own = icons(3);
    // Restored before the images are checked, because a failed ASSERT there leaves the test at
    // once.
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
    for (const std::string* icon : { &themed, &own }) {
        const QImage image = Decode(*icon);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(48, 48));
    }
    // If both were equal, the theme's icon would not have been used at all, although each decodes
    // well on its own.
    EXPECT_NE(themed, own);
    // Size class 3 gives 48 pixels, as checked above, and class 4 gives 256.
    EXPECT_EQ(Decode(icons(4)).size(), QSize(256, 256));
    EXPECT_EQ(GetPrinterIcon("RAW1"), GetPrinterIcon("PPD1"));
}

TEST_F(PrinterInfoCupsTest, WmiPrinterPropertiesComeFromTheServer)
{
    const std::vector<std::string> names
        = { "Attributes", "Comment", "DriverName", "Capabilities", "CapabilityDescriptions", "HorizontalResolution",
              "MaxCopies", "DefaultPriority", "PrinterStatus", "RawOnly", "SeparatorFile", "Availability" };
    auto lines = [&](const char* queue) {
        return QueryWmi("Win32_Printer", names, std::string("Name = '") + queue + "'").front().Lines();
    };
    // Attributes 68 is 64 (local) + 4 (default). Capabilities and their descriptions run in
    // parallel: 2 is Color, 4 is Copies. An empty SeparatorFile and a null Availability are
    // different answers and must stay so.
    EXPECT_EQ(lines("PPD1"),
        (std::vector<std::string> { "Attributes=68", "Comment=PPD1", "DriverName=Generic PostScript Printer",
            "Capabilities=[2,4]", "CapabilityDescriptions=[Color,Copies]", "HorizontalResolution=300", "MaxCopies=9999",
            "DefaultPriority=50", "PrinterStatus=3", "RawOnly=False", "SeparatorFile=", "Availability=<null>" }));
    // 4160 is 4096 (raw only) + 64 (local), without the default bit. With no driver there are no
    // capabilities, and the resolution is null, not 0.
    EXPECT_EQ(lines("RAW1"),
        (std::vector<std::string> { "Attributes=4160", "Comment=RAW1", "DriverName=Local Raw Printer",
            "Capabilities=[]", "CapabilityDescriptions=[]", "HorizontalResolution=<null>", "MaxCopies=9999",
            "DefaultPriority=50", "PrinterStatus=3", "RawOnly=True", "SeparatorFile=", "Availability=<null>" }));
}

TEST_F(PrinterInfoCupsTest, ClassesAnswerSeveralThreadsAtOnce)
{
    // The watchers query from their own threads while the GUI thread does: each call has its own
    // connection, so every thread gets the whole answer.
    const std::size_t expected = QueryWmi("Win32_Printer", { "Name", "PrinterPaperNames" }, "").size();
    // The threads only count failures, and the atomic lets them do so without a lock; the main
    // thread checks the sum after joining.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // An exception that left the thread function would end the whole process, so it is
                // counted as a wrong answer instead.
                try {
                    // This test sends no job, so the job class must come back empty every time.
                    if (QueryWmi("Win32_Printer", { "Name", "PrinterPaperNames" }, "").size() != expected
                        || QueryWmi("Win32_PrintJob", { "JobId" }, "").size() != 0)
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    // The threads use local variables by reference, so all must have ended before the result is
    // read and the test returns.
    for (std::thread& t : threads)
        t.join();
    // Without this check, a query that finds nothing anywhere would agree with itself and pass;
    // three is the number of queues set up.
    EXPECT_EQ(expected, 3u);
    EXPECT_EQ(wrong.load(), 0);
}
