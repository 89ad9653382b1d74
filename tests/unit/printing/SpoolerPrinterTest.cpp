// The spooler backend on the fake spooler: openings, device-mode settings, papers, trays, raw and
// drawn documents, and what happens when the spooler fails at each step.

#include "FakePrinters.h"
#include "PdfInspect.h"
#include "TempFolder.h"
#include "TestPdfs.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"

#include <QPainter>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace pb;
using namespace pb::test;

namespace {

class SpoolerPrinterTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(DriverPrinter("Office"));
        Spooler.AddPrinter(RawPrinter("Label"));
        Spooler.SetDefaultPrinter("Office");
        Make();
    }
};

// --- copies, orientation, duplex ---------------------------------------------------------------

TEST_F(SpoolerPrinterTest, CopiesReadBackAndNeverBelowOne)
{
    struct Case {
        int32_t set, field, read;
    };
    for (const Case& c : { Case { 3, 3, 3 }, Case { 0, 1, 1 }, Case { -5, 1, 1 }, Case { 70000, 32767, 32767 } }) {
        P().SetCopies(c.set);
        EXPECT_EQ(Mode().copies, c.field) << c.set;
        EXPECT_EQ(P().Copies(), c.read) << c.set;
    }
    Mode().copies = 0;
    EXPECT_EQ(P().Copies(), 1);
}

TEST_F(SpoolerPrinterTest, OrientationWritesTheDeviceMode)
{
    struct Case {
        TPrinterOrientation set;
        int16_t field;
        TPrinterOrientation read;
    };
    for (const Case& c : { Case { 1, 2, 1 }, Case { 2, 1, 0 }, Case { 3, 2, 1 }, Case { 0, 1, 0 }, Case { 4, 1, 0 } }) {
        P().SetOrientation(0);
        P().SetOrientation(c.set);
        EXPECT_EQ(Mode().orientation, c.field) << c.set;
        EXPECT_EQ(P().Orientation(), c.read) << c.set;
    }
}

TEST_F(SpoolerPrinterTest, DuplexFollowsTheOrientation)
{
    struct Case {
        TPrinterOrientation orientation;
        TDuplexOption set;
        int16_t field;
        TDuplexOption read;
    };
    for (const Case& c :
        { Case { 0, doDuplexLongEdge, 2, doDuplexLongEdge }, Case { 1, doDuplexLongEdge, 3, doDuplexLongEdge },
            Case { 0, doDuplexShortEdge, 3, doDuplexShortEdge }, Case { 1, doDuplexShortEdge, 2, doDuplexShortEdge },
            Case { 0, doSimplex, 1, doSimplex }, Case { 1, doSimplex, 1, doSimplex } }) {
        P().SetOrientation(c.orientation);
        P().SetDuplex(c.set);
        EXPECT_EQ(Mode().duplex, c.field) << c.orientation << " " << c.set;
        EXPECT_EQ(P().GetDuplex(), c.read) << c.orientation << " " << c.set;
    }
}

TEST_F(SpoolerPrinterTest, DefaultDuplexRestoresThePrintersOwn)
{
    struct Case {
        const char* sides;
        int16_t field;
    };
    for (const Case& c : { Case { "two-sided-long-edge", 2 }, Case { "two-sided-short-edge", 3 },
             Case { "one-sided", 1 }, Case { "", 1 } }) {
        Spooler.PrinterNamed("Label").defaults.sides = c.sides;
        P().SetPrinter("Label");
        for (TPrinterOrientation o : { 0, 1 }) {
            P().SetOrientation(o);
            P().SetDuplex(doSimplex);
            P().SetDuplex(doDefault);
            EXPECT_EQ(Mode().duplex, c.field) << c.sides << " orientation " << o;
        }
        P().SetPrinter("Office");
    }
}

// --- selection and device mode ---------------------------------------------------------------

TEST_F(SpoolerPrinterTest, ReselectionRestoresTheDriverDefaults)
{
    P().SetCopies(3);
    P().PaperSize().SetPaperName("A4");
    P().SetPrinter("Office"); // the same printer: settings stay
    EXPECT_EQ(P().Copies(), 3);
    EXPECT_EQ(P().PaperSize().PaperName(), "A4");
    P().SetPrinter("Label");
    P().SetPrinter("Office");
    EXPECT_EQ(P().Copies(), 1);
    EXPECT_EQ(P().PaperSize().PaperName(), "Letter");
}

TEST_F(SpoolerPrinterTest, JobSelectionStartsFromTheDefaultsAndKeepsOnlyTheRawMode)
{
    struct Case {
        const char* printer;
        int opens; // the printer already selected is not opened again
        const char* bin;
    };
    for (const Case& c :
        { Case { "Office", 0, "Automatic" }, Case { "office", 0, "Automatic" }, Case { "Label", 1, "" } }) {
        P().SetPrinter("Office");
        P().SetCopies(3);
        P().PaperSize().SetPaperName("A4");
        P().SetBinName("Manual");
        P().SetOrientation(1);
        P().SetDuplex(doDuplexLongEdge);
        P().Monochrome = P().Collate = true;
        P().SetTitle("earlier");
        P().SetRawDataType("XPS_PASS");
        P().SetRawMode(true);
        const int opens = Spooler.CountCalls("OpenPrinter");
        P().SelectForJob(c.printer);
        EXPECT_EQ(Spooler.CountCalls("OpenPrinter"), opens + c.opens) << c.printer;
        EXPECT_TRUE(P().RawMode()) << "the operation's choice for the job";
        P().SetRawMode(false);
        EXPECT_EQ(P().Copies(), 1) << c.printer;
        EXPECT_EQ(P().PaperSize().PaperName(), "Letter") << c.printer;
        EXPECT_EQ(P().BinName(), c.bin) << c.printer;
        EXPECT_EQ(P().Orientation(), 0) << c.printer;
        EXPECT_EQ(P().GetDuplex(), doSimplex) << c.printer;
        EXPECT_FALSE(P().Monochrome || P().Collate) << c.printer;
        EXPECT_EQ(P().Title(), "") << c.printer;
        EXPECT_EQ(P().RawDataType(), "") << c.printer;
    }
    // The fallback papers of a raw queue are not in its device mode: the first is current again.
    P().SelectForJob("Label");
    P().PaperSize().SetPaperName("Legal");
    P().SelectForJob("Label");
    EXPECT_EQ(P().PaperSize().PaperName(), "Letter");
    // The default printer is read afresh, with the settings its driver reports now.
    Spooler.PrinterNamed("Office").defaults.paperKey = "iso_a4_210x297mm";
    P().SelectForJob("*");
    EXPECT_EQ(P().PrinterName(), "Office");
    EXPECT_EQ(P().PaperSize().PaperName(), "A4");
}

TEST_F(SpoolerPrinterTest, RefreshThatDropsTheSelectedPrinterLeavesNothingOfIt)
{
    // The default printer, a raw queue with the fallback papers, is selected and goes away; the
    // printer that now comes first has papers of its own.
    Spooler.SetDefaultPrinter("Label");
    P().Refresh();
    P().SetPrinter("Label");
    EXPECT_TRUE(P().PaperSize().DefaultPapers());
    Spooler.RemovePrinter("Label");
    Spooler.SetDefaultPrinter("");
    P().Refresh();
    EXPECT_EQ(Spooler.OpenHandles(), 0) << "no handle to the printer that went";
    EXPECT_EQ(P().PrinterName(), "Office");
    EXPECT_FALSE(P().PaperSize().DefaultPapers()) << "the papers are those of the printer there now";
    // A file handed over as it is goes to the printer there now, with its copies.
    P().SetCopies(2);
    TempFolder folder;
    std::ofstream(folder / "notes.txt") << "x";
    P().PrintFile(folder / "notes.txt", "notes.txt");
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Office");
    EXPECT_EQ(Spooler.Jobs()[0].options.copies, 2);
}

TEST_F(SpoolerPrinterTest, FailedRefreshKeepsTheListUntilTheNextSelectionReadsItAgain)
{
    P().SetPrinter("Label");
    P().SetCopies(4);
    Spooler.FailNext(FakeSpoolApi::Step::EnumPrinters, "Unable to connect");
    P().Refresh();
    EXPECT_EQ(P().Printers().Names(), (std::vector<std::string> { "Office", "Label" }));
    EXPECT_EQ(P().PrinterName(), "Label");
    EXPECT_EQ(P().Copies(), 4) << "nothing changed";
    const int reads = Spooler.CountCalls("EnumPrinters");
    P().Printers();
    P().PrinterName();
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), reads) << "not at every use";
    Spooler.AddPrinter(RawPrinter("Later"));
    P().SetPrinter("Later");
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), reads + 1);
    EXPECT_EQ(P().PrinterName(), "Later");
    P().SetPrinter("Office");
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), reads + 1) << "read once it worked";
}

TEST_F(SpoolerPrinterTest, ChangedPrintersAreReadAtTheNextSelection)
{
    P().SetPrinter("Office");
    P().SetCopies(3);
    const int reads = Spooler.CountCalls("EnumPrinters");
    Spooler.AddPrinter(RawPrinter("New"));
    P().PrintersChanged();
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), reads);
    EXPECT_EQ(P().Copies(), 3) << "what is selected stays until the next selection";
    P().SetPrinter("New");
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), reads + 1);
    EXPECT_EQ(P().PrinterName(), "New");
}

TEST_F(SpoolerPrinterTest, UnreadableSettingsLeaveNoHandleToTheNewPrinter)
{
    P().SetPrinter("Office");
    Spooler.FailNext(FakeSpoolApi::Step::Defaults, "server-error-internal-error");
    EXPECT_EQ(ErrorOf([&] { P().SetPrinter("Label"); }), "Printer \"Label\" doesn't exist.");
    EXPECT_EQ(P().PrinterName(), "Office");
    EXPECT_EQ(Spooler.OpenHandles(), 0);
    // The next document opens the selected printer again and goes there.
    P().SetRawMode(true);
    P().BeginDoc();
    P().EndDoc();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Office");
}

TEST_F(SpoolerPrinterTest, OpeningFailureRaisesTheSpoolersText)
{
    Spooler.FailNext(FakeSpoolApi::Step::OpenPrinter, "Unable to connect");
    EXPECT_EQ(ErrorOf([&] { P().SetPrinter("Label"); }), "OpenPrinter exception : Unable to connect");
}

TEST_F(SpoolerPrinterTest, RecordsCarryDriverDeviceAndPortWithoutUserInfo)
{
    Spooler.PrinterNamed("Label").info.port = "ipp://bob:secret@printhost:631/printers/label";
    Spooler.PrinterNamed("Label").info.name = "Label";
    P().Refresh();
    auto* device = static_cast<TPrinterDevice*>(P().Printers().Record(P().Printers().IndexOf("Label")));
    EXPECT_EQ(device->Port, "ipp://printhost:631/printers/label");
    EXPECT_EQ(device->Driver, "Local Raw Printer");
    EXPECT_EQ(device->Device, "Label");
    std::string longName = "Drucker-";
    for (int i = 0; i < 30; ++i)
        longName += "\xC3\xA4"; // a-umlaut, two bytes each
    FakeSpoolApi::Printer wide = RawPrinter(longName);
    Spooler.AddPrinter(wide);
    P().Refresh();
    device = static_cast<TPrinterDevice*>(P().Printers().Record(P().Printers().IndexOf(longName)));
    EXPECT_EQ(device->Device, longName.substr(0, 8 + 23 * 2)); // 31 characters, none cut
    EXPECT_EQ(StripUriUserInfo("socket://10.0.0.5:9100"), "socket://10.0.0.5:9100");
    EXPECT_EQ(StripUriUserInfo("ipp://user@h/p?x=a@b"), "ipp://h/p?x=a@b");
    EXPECT_EQ(StripUriUserInfo("usb://Vendor/Model@1"), "usb://Vendor/Model@1");
}

TEST_F(SpoolerPrinterTest, EnumerationFailureGivesAnEmptyList)
{
    Spooler.FailNext(FakeSpoolApi::Step::EnumPrinters, "Unable to connect");
    P().Refresh();
    EXPECT_TRUE(P().Printers().Empty());
    P().Refresh();
    EXPECT_EQ(P().Printers().Count(), 2);
}

// --- papers, trays, resolution ----------------------------------------------------------------

TEST_F(SpoolerPrinterTest, PapersCarryTheirIdsAndRectangles)
{
    const TNamedIdList& papers = P().PaperSize().SupportedPapers();
    ASSERT_EQ(papers.size(), 3u);
    EXPECT_EQ(papers[0].Id, 1);
    EXPECT_EQ(papers[1].Id, 9);
    EXPECT_EQ(papers[2].Id, 5);
    EXPECT_EQ(P().XDPI(), 300);
    P().PaperSize().SetPaperName("A4");
    // A4 at 300 dpi: 2480.3 x 3507.9 px, 4.23 mm margins = 49.96 px.
    const TPaperRect current { { 0, 0, 2480, 3508 }, { 50, 50, 2430, 3458 } };
    EXPECT_EQ(P().PaperSize().PaperRect(), current);
    EXPECT_EQ(P().PageWidth(), 2380);
    EXPECT_EQ(P().PageHeight(), 3408);
    const TPaperRect other { { 0, 0, 2550, 3300 }, { 0, 0, 2550, 3300 } }; // no margins for other papers
    EXPECT_EQ(P().PaperSize().PaperRectOfName("Letter"), other);
    P().SetOrientation(1);
    const TPaperRect landscape { { 0, 0, 3508, 2480 }, { 50, 50, 3458, 2430 } };
    EXPECT_EQ(P().PaperSize().PaperRect(), landscape);
}

TEST_F(SpoolerPrinterTest, LandscapeTurnsTheMargins)
{
    Spooler.PrinterNamed("Office").papers[1] = { "A4", "iso_a4_210x297mm", 21000, 29700, 254, 508, 762, 1016 };
    P().Refresh();
    P().PaperSize().SetPaperName("A4");
    // At 300 dpi: left 30, top 60, right 90, bottom 120 px.
    EXPECT_EQ(P().PaperSize().PaperRect().WorkRect, (TRect { 30, 60, 2480 - 90, 3508 - 120 }));
    P().SetOrientation(1);
    EXPECT_EQ(P().PaperSize().PaperRect().WorkRect, (TRect { 120, 30, 3508 - 60, 2480 - 90 }));
}

TEST_F(SpoolerPrinterTest, UnknownPaperIdsAndDuplicatesGetIdsOfTheirOwn)
{
    Spooler.PrinterNamed("Office").papers.push_back({ "Postcard", "jpn_hagaki_100x148mm", 10000, 14800, 0, 0, 0, 0 });
    Spooler.PrinterNamed("Office").bins = { { "Main", "main" }, { "Top", "top" }, { "Tray 9", "tray-9" } };
    Spooler.PrinterNamed("Office").defaults.bin = "tray-9";
    P().Refresh();
    EXPECT_EQ(P().PaperSize().SupportedPapers().back().Id, 256 + 3);
    const TNamedIdList& bins = P().SupportedBins();
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[0].Id, 1);
    EXPECT_EQ(bins[1].Id, 257); // "top" would be 1 again
    EXPECT_EQ(bins[2].Id, 258);
    EXPECT_EQ(P().DefaultBinName(), "Tray 9");
}

TEST_F(SpoolerPrinterTest, DefaultPaperFallsBackToTheFirst)
{
    Spooler.PrinterNamed("Office").defaults.paperKey = "iso_a0_841x1189mm";
    P().Refresh();
    EXPECT_EQ(P().PaperSize().DefaultPaperName(), "Letter");
    EXPECT_EQ(P().PaperSize().PaperName(), "Letter");
    Mode().paperSize = 999;
    Mode().formName = "legal";
    EXPECT_EQ(P().PaperSize().PaperName(), "Legal"); // the form name, when the id is unknown
}

TEST_F(SpoolerPrinterTest, TraysAreReadAtEveryAccess)
{
    EXPECT_EQ(P().DefaultBinName(), "Automatic");
    P().SetBinName("manual");
    EXPECT_EQ(Mode().defaultSource, 4);
    const int reads = Spooler.CountCalls("Bins");
    P().SupportedBins();
    P().SupportedBins();
    EXPECT_EQ(Spooler.CountCalls("Bins"), reads + 2);
    P().SetBinName("Drawer"); // not offered: a diagnostic line, nothing else
    EXPECT_EQ(Mode().defaultSource, 4);
    EXPECT_EQ(DebugLines.back(), "Warning: bin Drawer is not allowed");
}

TEST_F(SpoolerPrinterTest, PrinterWithoutTraysHasNoBinNames)
{
    P().SetPrinter("Label");
    EXPECT_TRUE(P().SupportedBins().empty());
    EXPECT_EQ(P().DefaultBinName(), "");
    P().SetBinName("Top"); // nothing offered, nothing logged, nothing raised
    EXPECT_TRUE(DebugLines.empty());
}

TEST_F(SpoolerPrinterTest, SpoolerFailuresOfPapersAndTraysRaiseTheirTexts)
{
    P().Printers();
    Spooler.FailNext(FakeSpoolApi::Step::Bins, "bad request");
    EXPECT_EQ(ErrorOf([&] { P().SupportedBins(); }), "DoEnumBins<DC_BINNAMES> error : 1280, (bad request)");
    P().SetPrinter("Label");
    Spooler.FailNext(FakeSpoolApi::Step::Papers, "bad request");
    EXPECT_EQ(
        ErrorOf([&] { P().PaperSize().SupportedPapers(); }), "DoEnumPapers<DC_PAPERNAMES> error : 1280, (bad request)");
    EXPECT_EQ(P().PaperSize().SupportedPapers().size(), 3u); // the next use tries again
}

TEST_F(SpoolerPrinterTest, ResolutionRules)
{
    Spooler.PrinterNamed("Office").defaults.xdpi = 1200;
    Spooler.PrinterNamed("Office").defaults.ydpi = 600;
    P().Refresh();
    EXPECT_EQ(P().XDPI(), 600); // capped for drawing
    EXPECT_EQ(P().YDPI(), 600);
    P().SetRawMode(true);
    EXPECT_EQ(P().XDPI(), 72);
    P().SetRawMode(false);
    P().SetPrinter("Label");
    EXPECT_EQ(P().XDPI(), 300); // none reported
}

TEST_F(SpoolerPrinterTest, FallbackPapersOfARawQueueFollowTheResolution)
{
    P().SetPrinter("Label");
    P().SetRawMode(true);
    EXPECT_TRUE(P().PaperSize().DefaultPapers());
    P().PaperSize().SetPaperName("A4");
    EXPECT_EQ(P().PaperSize().PaperRect().PhysicalRect, (TRect { 0, 0, 595, 842 }));
    P().SetRawMode(false);
    EXPECT_EQ(P().PaperSize().PaperRect().PhysicalRect, (TRect { 0, 0, 2479, 3508 }));
    EXPECT_EQ(P().PageWidth(), 2479);
}

// --- raw documents ----------------------------------------------------------------------------

TEST_F(SpoolerPrinterTest, TwoRawDocumentsGiveTwoJobs)
{
    P().SetRawMode(true);
    P().SetTitle("labels");
    int32_t ids[2];
    for (int32_t& id : ids) {
        P().BeginDoc();
        int32_t written = 0;
        EXPECT_TRUE(P().Write("\x00\x01", 2, written));
        id = P().EndDoc();
    }
    ASSERT_EQ(Spooler.Jobs().size(), 2u);
    EXPECT_EQ(ids[0], static_cast<int32_t>(Spooler.Jobs()[0].id));
    EXPECT_EQ(ids[1], static_cast<int32_t>(Spooler.Jobs()[1].id));
    EXPECT_NE(ids[0], ids[1]);
    for (const auto& job : Spooler.Jobs()) {
        EXPECT_EQ(job.bytes, std::string("\x00\x01", 2));
        EXPECT_TRUE(job.finished);
        EXPECT_EQ(job.title, "labels");
    }
}

TEST_F(SpoolerPrinterTest, RefusedRawStartDoesNotStickToThePrinter)
{
    P().SetRawMode(true);
    Spooler.FailNext(FakeSpoolApi::Step::StartRaw, "client-error-not-possible");
    P().BeginDoc(); // raises nothing, as the spooler's own raw start
    EXPECT_EQ(P().RawStartError(), "client-error-not-possible");
    int32_t written = 7;
    EXPECT_FALSE(P().Write("abc", 3, written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(P().EndDoc(), 0);
    EXPECT_EQ(P().RawStartError(), "");
    EXPECT_FALSE(P().HasHandle());
    const int opens = Spooler.CountCalls("OpenPrinter");
    P().BeginDoc(); // the printer is opened again
    EXPECT_EQ(Spooler.CountCalls("OpenPrinter"), opens + 1);
    EXPECT_TRUE(P().Write("abc", 3, written));
    EXPECT_GT(P().EndDoc(), 0);
}

TEST_F(SpoolerPrinterTest, WriteAndFinishFailuresAreReported)
{
    P().SetRawMode(true);
    P().BeginDoc();
    Spooler.FailNext(FakeSpoolApi::Step::Write, "broken pipe");
    int32_t written = 0;
    EXPECT_FALSE(P().Write("abc", 3, written));
    EXPECT_EQ(written, 0);
    Spooler.FailNext(FakeSpoolApi::Step::Finish, "bad request");
    EXPECT_EQ(P().EndDoc(), static_cast<int32_t>(Spooler.Jobs()[0].id));
    EXPECT_FALSE(P().Printing());
}

TEST_F(SpoolerPrinterTest, FailedStartLeavesTheObjectIdle)
{
    // Opening the selected printer again fails: BeginDoc raises the spooler's text, the object is
    // not printing, and the Abort a document type runs after that returns 0 quietly.
    P().SetRawMode(true);
    Spooler.FailNext(FakeSpoolApi::Step::StartRaw, "refused");
    P().BeginDoc();
    P().EndDoc(); // the handle is gone now
    Spooler.FailNext(FakeSpoolApi::Step::OpenPrinter, "Unable to connect");
    EXPECT_EQ(ErrorOf([&] { P().BeginDoc(); }), "OpenPrinter exception : Unable to connect");
    EXPECT_FALSE(P().Printing());
    EXPECT_EQ(P().Abort(), 0);
    EXPECT_EQ(ErrorOf([&] { P().Abort(); }), "Printer is not printing");
    P().BeginDoc(); // not refused with "Printer is printing"
    EXPECT_GT(P().EndDoc(), 0);
}

// --- drawn documents --------------------------------------------------------------------------

class DrawnDocumentTest : public SpoolerPrinterTest {
protected:
    void SetUp() override
    {
        SpoolerPrinterTest::SetUp();
        const char* tmp = std::getenv("TMPDIR");
        m_savedTmp = tmp ? tmp : "";
        ::setenv("TMPDIR", m_tmp.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_savedTmp.c_str(), 1);
        SpoolerPrinterTest::TearDown();
    }
    std::vector<std::filesystem::path> WorkEntries() const
    {
        std::vector<std::filesystem::path> entries;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_tmp.Path()))
            entries.push_back(e.path());
        return entries;
    }

private:
    TempFolder m_tmp;
    std::string m_savedTmp;
};

TEST_F(DrawnDocumentTest, TwoPagesBecomeOneJobWithTheSettings)
{
    P().PaperSize().SetPaperName("A4");
    P().SetBinName("Manual");
    P().SetCopies(2);
    P().SetOrientation(1);
    P().SetDuplex(doDuplexLongEdge);
    P().SetTitle("report");
    P().BeginDoc();
    EXPECT_EQ(P().Canvas().FontPixelsPerInch, 300);
    // While printing: one 0700 folder holding one 0600 file.
    const auto entries = WorkEntries();
    ASSERT_EQ(entries.size(), 2u);
    struct stat st { };
    ASSERT_EQ(::stat(entries[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(entries[1].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    P().Canvas().Painter().drawText(10, 100, "page one");
    P().NewPage();
    P().Canvas().Painter().drawRect(0, 0, P().PageWidth(), P().PageHeight());
    const int32_t id = P().EndDoc();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    const FakeSpoolApi::Job& job = Spooler.Jobs()[0];
    EXPECT_EQ(id, static_cast<int32_t>(job.id));
    EXPECT_EQ(job.title, "report");
    EXPECT_EQ(job.options.media, "iso_a4_210x297mm");
    EXPECT_EQ(job.options.mediaSource, "manual");
    EXPECT_EQ(job.options.sides, "two-sided-long-edge");
    EXPECT_EQ(job.options.copies, 2);
    const auto pages = PdfPageSizes(job.bytes);
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& [w, h] : pages) {
        EXPECT_NEAR(w, 842, 1); // landscape A4 in points
        EXPECT_NEAR(h, 595, 1);
    }
    EXPECT_TRUE(WorkEntries().empty()); // the file is gone once the spooler has it
}

TEST_F(DrawnDocumentTest, PaperChangeWhilePrintingReachesTheNextPage)
{
    P().BeginDoc();
    P().PaperSize().SetPaperName("Legal"); // page one is already Letter
    P().NewPage();
    P().EndPage();
    P().EndPage(); // a closed page: nothing
    P().BeginPage(); // a new page after a closed one
    P().EndDoc();
    const auto pages = PdfPageSizes(Spooler.Jobs().at(0).bytes);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_NEAR(pages[0].second, 792, 1);
    EXPECT_NEAR(pages[1].second, 1008, 1);
    EXPECT_NEAR(pages[2].second, 1008, 1);
    EXPECT_EQ(Spooler.Jobs()[0].options.media, "na_legal_8.5x14in");
}

TEST_F(DrawnDocumentTest, EmptyDocumentIsOneBlankSheet)
{
    P().BeginDoc();
    P().EndDoc();
    EXPECT_EQ(PdfPageSizes(Spooler.Jobs().at(0).bytes).size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].options.sides, "one-sided");
    EXPECT_EQ(Spooler.Jobs()[0].options.copies, 1);
}

TEST_F(DrawnDocumentTest, AbortSubmitsNothingAndRemovesTheFile)
{
    P().BeginDoc();
    P().Canvas().Painter().drawText(10, 100, "never printed");
    EXPECT_EQ(P().Abort(), 0);
    EXPECT_TRUE(Spooler.Jobs().empty());
    EXPECT_TRUE(WorkEntries().empty());
    EXPECT_EQ(ErrorOf([&] { P().Canvas().Painter(); }), "Printer is not printing");
}

TEST_F(DrawnDocumentTest, RefusedSubmissionRaisesTheSpoolersText)
{
    P().BeginDoc();
    Spooler.FailNext(FakeSpoolApi::Step::Submit, "The printer or class is not accepting jobs.");
    EXPECT_EQ(ErrorOf([&] { P().EndDoc(); }), "The printer or class is not accepting jobs.");
    EXPECT_FALSE(P().Printing());
    EXPECT_TRUE(Spooler.Jobs().empty());
    EXPECT_TRUE(WorkEntries().empty());
    EXPECT_EQ(P().Abort(), 0); // what a document type runs after the failure
    P().BeginDoc();
    EXPECT_GT(P().EndDoc(), 0);
}

TEST_F(DrawnDocumentTest, TheEndOfALargeDocumentKeepsTheSpoolersTextAndLeavesNothing)
{
    // A document of many PDF pages ends on a thread of its own (placed, handed over, its files
    // removed), a small one at once: the same job either way, and a refusal says the spooler's
    // own text and leaves neither a job nor a file behind.
    TempFolder folder;
    const std::string path = folder.Path() + "/blank.pdf";
    WriteBlankPdf(path, 150);
    const auto before = WorkEntries();
    for (const int pages : { 2, 150 }) {
        SCOPED_TRACE(pages);
        for (const bool refused : { false, true }) {
            SCOPED_TRACE(refused ? "refused" : "accepted");
            Spooler.Jobs().clear();
            auto source = std::make_shared<const TPdfSource>(path, "", false);
            P().BeginDoc();
            for (int32_t page = 0; page < pages; ++page) {
                if (page > 0)
                    P().NewPage();
                P().Canvas().DrawPdfPage({ source, page, { 0, 0, 600, 800 }, 0 });
            }
            if (refused) {
                Spooler.FailNext(FakeSpoolApi::Step::Submit, "The printer or class is not accepting jobs.");
                EXPECT_EQ(ErrorOf([&] { P().EndDoc(); }), "The printer or class is not accepting jobs.");
                EXPECT_TRUE(Spooler.Jobs().empty());
            } else {
                EXPECT_GT(P().EndDoc(), 0);
                ASSERT_EQ(Spooler.Jobs().size(), 1u);
                QPDF spooled;
                spooled.processMemoryFile("spooled", Spooler.Jobs()[0].bytes.data(), Spooler.Jobs()[0].bytes.size());
                EXPECT_EQ(QPDFPageDocumentHelper(spooled).getAllPages().size(), static_cast<std::size_t>(pages));
            }
            EXPECT_FALSE(P().Printing());
            EXPECT_EQ(WorkEntries(), before) << "the document's files are gone";
            EXPECT_EQ(source.use_count(), 1) << "the document let go of its pages";
        }
    }
}

TEST_F(DrawnDocumentTest, FallbackPapersOfARawQueueAreSentByTheirKeys)
{
    P().SetPrinter("Label");
    P().PaperSize().SetPaperName("A4");
    P().BeginDoc();
    P().EndDoc();
    EXPECT_EQ(Spooler.Jobs().at(0).options.media, "iso_a4_210x297mm");
    EXPECT_EQ(Spooler.Jobs()[0].options.mediaSource, "");
    const auto pages = PdfPageSizes(Spooler.Jobs()[0].bytes);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].first, 595, 1);
}

TEST_F(DrawnDocumentTest, CopiesAreHeldAtThePrintersMaximum)
{
    Spooler.PrinterNamed("Office").defaults.maxCopies = 99;
    P().SetPrinter("Office");
    P().SetCopies(500);
    P().BeginDoc();
    P().EndDoc();
    EXPECT_EQ(Spooler.Jobs().at(0).options.copies, 99);
}

TEST_F(DrawnDocumentTest, GreyPdfDocumentsAreMonochromeJobs)
{
    TempFolder folder;
    TJobFilePDFInfo info;
    info.Folder = folder.Path();
    info.FileName = "grey.pdf";
    WriteTestPdf(info.FilePath(), { { 612, 792 } });
    info.Grayscale = true;
    EXPECT_GT(TFileWPDF(info.FilePath(), P(), info).PrintPages({ "1" }), 0u);
    EXPECT_FALSE(P().Monochrome); // only for that document
    info.Grayscale = false;
    EXPECT_GT(TFileWPDF(info.FilePath(), P(), info).PrintPages({ "1" }), 0u);
    ASSERT_EQ(Spooler.Jobs().size(), 2u);
    EXPECT_TRUE(Spooler.Jobs()[0].options.monochrome);
    EXPECT_FALSE(Spooler.Jobs()[1].options.monochrome);
    EXPECT_EQ(Spooler.Jobs()[0].bytes.rfind("%PDF-", 0), 0u);
}

TEST_F(DrawnDocumentTest, APdfDocumentIsReleasedWhenItsDocumentEnds)
{
    // Nothing of the printer object keeps the PDF document (its pages, its qpdf objects) once the
    // document that placed its pages has ended: printed, aborted or refused by the spooler.
    TempFolder folder;
    const std::string path = folder.Path() + "/doc.pdf";
    WriteTestPdf(path, { { 612, 792 }, { 612, 792 } });
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        { "ended", [&] { EXPECT_GT(P().EndDoc(), 0); } },
        { "aborted", [&] { P().Abort(); } },
        { "refused",
            [&] {
                Spooler.FailNext(FakeSpoolApi::Step::Submit, "refused");
                EXPECT_THROW(P().EndDoc(), EPrinter);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<const TPdfSource>(path, "", false);
        const std::weak_ptr<const TPdfSource> weak = source;
        P().BeginDoc();
        for (int32_t page = 0; page < 2; ++page) {
            P().Canvas().DrawPdfPage({ source, page, { 0, 0, 600, 800 }, 0 });
            if (page == 0)
                P().NewPage();
        }
        source.reset();
        EXPECT_FALSE(weak.expired()) << "held while the document is open";
        c.end();
        EXPECT_FALSE(P().Printing());
        EXPECT_TRUE(weak.expired()) << "released with the document";
    }
}

// The one way every drawing document type runs its sheets: it owns a document only when it began
// it, and a failure never leaves one open.
TEST_F(DrawnDocumentTest, DrawInDocumentEndsOnlyTheDocumentItBegan)
{
    std::vector<std::string> steps;
    const auto beforeBegin = [&] { steps.push_back(P().Printing() ? "before, printing" : "before"); };
    const auto draw = [&] {
        steps.push_back(P().Printing() ? "draw, printing" : "draw");
        P().Canvas().Painter().drawText(10, 100, "sheet");
    };

    // Alone: beforeBegin, the document, draw, the document's job.
    const uint32_t id = DrawInDocument(P(), true, draw, beforeBegin);
    EXPECT_EQ(steps, (std::vector<std::string> { "before", "draw, printing" }));
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(id, Spooler.Jobs()[0].id);
    EXPECT_FALSE(P().Printing());

    // Nothing to print: the begun document is abandoned, no job.
    steps.clear();
    EXPECT_EQ(DrawInDocument(
                  P(), false, [] {}, beforeBegin),
        0u);
    EXPECT_EQ(steps, std::vector<std::string> { "before" });
    EXPECT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_FALSE(P().Printing());

    // Inside a document held open by someone else: only draw, and the document stays open.
    steps.clear();
    P().BeginDoc();
    EXPECT_EQ(DrawInDocument(P(), true, draw, beforeBegin), 0u);
    EXPECT_EQ(steps, std::vector<std::string> { "draw, printing" });
    EXPECT_TRUE(P().Printing());
    EXPECT_GT(P().EndDoc(), 0);
    EXPECT_EQ(Spooler.Jobs().size(), 2u);

    // draw fails: its own error reaches the caller, and the begun document is ended, so the
    // printer object is free for the next file. What was drawn before the failure is spooled; a
    // document with nothing drawn on it is aborted: no blank sheet that nobody follows.
    const struct {
        const char* what;
        bool drawsFirst;
        std::size_t jobs;
    } failures[] = { { "before drawing", false, 2 }, { "after drawing", true, 3 } };
    for (const auto& f : failures) {
        try {
            DrawInDocument(P(), true, [&] {
                if (f.drawsFirst)
                    draw();
                throw std::runtime_error("Could not load image file.");
            });
            ADD_FAILURE() << f.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Could not load image file.") << f.what;
        }
        EXPECT_FALSE(P().Printing()) << f.what;
        EXPECT_EQ(Spooler.Jobs().size(), f.jobs) << f.what;
    }
}

} // namespace
