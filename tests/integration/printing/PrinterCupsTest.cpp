// The printer object on CUPS, against a private cupsd: the queue list, raw jobs byte for byte,
// drawn jobs with their options, the sample driver's papers, trays and resolution, cancelling.

#include "GuiApplication.h"
#include "PdfInspect.h"
#include "PrivateCups.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/printer/OSPrinters.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

// Each test gets its own server with two raw queues and one driver queue, drives one printer
// object through the spooler, and then compares what the server and the capturing sockets saw.
// Work runs from SetPrinter and the option setters through BeginDoc, Write or the canvas, to
// EndDoc or Abort, which return the job id that WaitForEnd, JobAttributes and SpooledDocument
// take. The members are built before SetUp and destroyed in reverse, so the server outlives the
// spooler and the spooler outlives the printer that refers to it.
class PrinterCupsTest : public ::testing::Test {
protected:
    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.rawQueues = { "RAW1", "RAW2" };
        options.driverQueues = { "PPD1" };
        // RAW2 sorts last by name, so a list that ignored the default could not pass the ordering
        // test by chance.
        options.defaultQueue = "RAW2";
        return options;
    }

    void SetUp() override { EnsureGuiApplication(); }

    /// Waits until the job has ended in CUPS; its final state (0 on time-out).
    int WaitForEnd(int32_t id)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto attributes = Cups.JobAttributes(id);
            const auto it = attributes.find("job-state");
            // Other states, or a job without the attribute yet, keep the loop polling. The results
            // are the IPP job-state numbers: 7 canceled, 8 aborted, 9 completed; 0 is none of
            // them, so a time-out cannot be mistaken for an end.
            if (it != attributes.end()
                && (it->second == "canceled" || it->second == "aborted" || it->second == "completed"))
                return it->second == "canceled" ? 7 : it->second == "aborted" ? 8 : 9;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    TPrivateCups Cups { Queues() };
    CupsSpoolApi Spooler;
    TSpoolerPrinter Printer { Spooler };
};

TEST_F(PrinterCupsTest, ServerStartsQuickly)
{
    RecordProperty("cupsd_start_ms", std::to_string(Cups.StartMilliseconds()));
    EXPECT_LT(Cups.StartMilliseconds(), 500.0);
}

TEST_F(PrinterCupsTest, ListsTheQueuesWithTheDefaultFirst)
{
    // After the default the queues follow by name, which fixes the indexes used below: 1 is PPD1
    // and 2 is RAW1.
    EXPECT_EQ(Printer.Printers().Names(), (std::vector<std::string> { "RAW2", "PPD1", "RAW1" }));
    EXPECT_EQ(Printer.PrinterName(), "RAW2");
    EXPECT_EQ(Printer.DefaultPrinterName(), "RAW2");
    const auto* raw = static_cast<TPrinterDevice*>(Printer.Printers().Record(2));
    EXPECT_EQ(raw->Driver, "Local Raw Printer");
    EXPECT_EQ(raw->Port, "socket://127.0.0.1:" + std::to_string(Cups.Capture("RAW1").Port()));
    const auto* driver = static_cast<TPrinterDevice*>(Printer.Printers().Record(1));
    EXPECT_EQ(driver->Driver, "Generic PostScript Printer");
    Cups.RunTool({ "lpadmin", "-d", "PPD1" });
    // The star selects the default anew. The list read above still had RAW2 in front, so this call
    // must also bring in the changed server default.
    Printer.SetPrinter("*");
    EXPECT_EQ(Printer.Printers().Names().front(), "PPD1");
    EXPECT_EQ(Printer.PrinterName(), "PPD1");
}

TEST_F(PrinterCupsTest, UsersDefaultInstanceSelectsItsQueue)
{
    Cups.SetUserDefault("RAW1/draft");
    // Only the queue part before the slash counts; the instance name is dropped.
    EXPECT_EQ(Spooler.DefaultPrinterName(), "RAW1");
    EXPECT_EQ(Printer.Printers().Names().front(), "RAW1");
}

TEST_F(PrinterCupsTest, RawBytesReachThePrinterUnchangedOnce)
{
    // All 256 byte values, zero and line ends included, so a text conversion or a stop at the
    // first zero would show.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    Printer.SetPrinter("RAW1");
    Printer.SetRawMode(true);
    Printer.SetTitle("raw bytes test");
    Printer.SetCopies(3); // never sent with raw jobs: the data goes once
    Printer.BeginDoc();
    // The parts are 100, 100 and 56 bytes; substr shortens the last one. The printer must join
    // them into one document.
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
        const std::string part = bytes.substr(at, 100);
        int32_t written = 0;
        ASSERT_TRUE(Printer.Write(part.data(), static_cast<int32_t>(part.size()), written));
        EXPECT_EQ(written, static_cast<int32_t>(part.size()));
    }
    const int32_t id = Printer.EndDoc();
    ASSERT_GT(id, 0);
    // The connection has to be there before Received is read, and the end of the job shows that
    // the data was passed on completely.
    ASSERT_TRUE(Cups.Capture("RAW1").WaitForConnections(1));
    EXPECT_EQ(WaitForEnd(id), 9);
    const auto received = Cups.Capture("RAW1").Received();
    // One connection holding the bytes once, in spite of the three copies set above.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], bytes);
    const auto attributes = Cups.JobAttributes(id);
    EXPECT_EQ(attributes.at("job-name"), "raw bytes test");
    EXPECT_EQ(attributes.at("job-printer-uri"), "ipp://localhost/printers/RAW1");
    EXPECT_EQ(attributes.count("copies"), 0u);
    EXPECT_EQ(Cups.SpooledDocument(id), bytes);
}

TEST_F(PrinterCupsTest, DrawnDocumentIsOnePdfJobWithItsOptions)
{
    struct Case {
        TPrinterOrientation orientation;
        double width, height; // page size in points
    };
    // A4 in points, upright and then turned: 210 mm / 25.4 * 72 is 595.3 and 297 mm gives 841.9,
    // hence the tolerance of one point below.
    for (const Case& c : { Case { 0, 595, 842 }, Case { 1, 842, 595 } }) {
        Printer.SetPrinter("PPD1");
        Printer.SetRawMode(false);
        Printer.PaperSize().SetPaperName("A4");
        Printer.SetOrientation(c.orientation);
        Printer.SetDuplex(doDuplexLongEdge);
        Printer.SetCopies(2);
        Printer.SetBinName("Manual");
        Printer.SetTitle("drawn " + std::to_string(c.orientation));
        Printer.BeginDoc();
        Printer.Canvas().Painter().drawText(100, 200, "page one");
        // Ends the first page, so the PDF must have two, both in the same size.
        Printer.NewPage();
        Printer.Canvas().Painter().drawRect(0, 0, Printer.PageWidth(), Printer.PageHeight());
        const int32_t id = Printer.EndDoc();
        ASSERT_GT(id, 0);
        const std::string pdf = Cups.SpooledDocument(id);
        // Searching backwards from position 0 can match only at the start, so this is a "begins
        // with" check.
        ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << "orientation " << c.orientation;
        const auto pages = PdfPageSizes(pdf);
        ASSERT_EQ(pages.size(), 2u);
        for (const auto& [w, h] : pages) {
            EXPECT_NEAR(w, c.width, 1);
            EXPECT_NEAR(h, c.height, 1);
        }
        const auto attributes = Cups.JobAttributes(id);
        EXPECT_EQ(attributes.at("job-name"), "drawn " + std::to_string(c.orientation));
        // The medium stays upright A4 in both rounds. The turn lies in the page size of the PDF
        // alone, which is why no orientation-requested goes with the job.
        EXPECT_EQ(attributes.at("media"), "iso_a4_210x297mm");
        EXPECT_EQ(attributes.at("sides"), "two-sided-long-edge");
        EXPECT_EQ(attributes.at("copies"), "2");
        EXPECT_EQ(attributes.at("media-source"), "manual");
        EXPECT_EQ(attributes.count("orientation-requested"), 0u);
        // A different printer in between, so that the next round starts from the defaults.
        Printer.SetPrinter("RAW1");
    }
}

TEST_F(PrinterCupsTest, SampleDriverReportsPapersTraysAndResolution)
{
    Printer.SetPrinter("PPD1");
    std::vector<std::string> papers;
    for (const TNamedId& p : Printer.PaperSize().SupportedPapers())
        papers.push_back(p.Name);
    // False means that the papers came from the driver and not from the built-in fallback list
    // that raw queues get.
    EXPECT_FALSE(Printer.PaperSize().DefaultPapers());
    for (const char* name : { "Letter", "Legal", "A4", "A3", "A5", "Executive", "Tabloid", "Env10", "EnvDL" })
        EXPECT_NE(std::find(papers.begin(), papers.end(), name), papers.end()) << name;
    EXPECT_EQ(Printer.PaperSize().DefaultPaperName(), "Letter");
    // The names above tell which paper is missing; the count catches additional or doubled ones.
    EXPECT_EQ(papers.size(), 13u);
    const TNamedIdList& bins = Printer.SupportedBins();
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[0].Id, 7); // auto
    EXPECT_EQ(bins[1].Id, 1); // top
    EXPECT_EQ(bins[2].Id, 4); // manual
    EXPECT_EQ(Printer.XDPI(), 300);
    EXPECT_EQ(Printer.YDPI(), 300);
    Printer.PaperSize().SetPaperName("A4");
    // A4 is 210 x 297 mm, the driver's margins 4.23 mm: at 300 dpi 2480 x 3508 with 50 px margins.
    const TPaperRect expected { { 0, 0, 2480, 3508 }, { 50, 50, 2430, 3458 } };
    EXPECT_EQ(Printer.PaperSize().PaperRect(), expected);
    // The printable width, 2430 - 50, not the 2480 of the whole sheet.
    EXPECT_EQ(Printer.PageWidth(), 2380);
    Printer.SetOrientation(1);
    // Turning swaps the two sides. All margins are equal here, so this doesn't show which edge
    // each margin moves to.
    EXPECT_EQ(Printer.PaperSize().PaperRect(), (TPaperRect { { 0, 0, 3508, 2480 }, { 50, 50, 3458, 2430 } }));
    EXPECT_EQ(Printer.GetDuplex(), doSimplex);
}

TEST_F(PrinterCupsTest, RawQueueHasTheFallbackPapers)
{
    Printer.SetPrinter("RAW1");
    EXPECT_TRUE(Printer.PaperSize().DefaultPapers());
    Printer.PaperSize().SetPaperName("A4");
    EXPECT_EQ(Printer.XDPI(), 300);
    // The fallback A4 is 2479 pixels wide, one less than the driver's 2480, so the two tests'
    // numbers can't be exchanged.
    EXPECT_EQ(Printer.PaperSize().PaperRect().PhysicalRect, (TRect { 0, 0, 2479, 3508 }));
    EXPECT_TRUE(Printer.SupportedBins().empty());
}

TEST_F(PrinterCupsTest, AbortCancelsTheRawJob)
{
    Printer.SetPrinter("RAW1");
    Printer.SetRawMode(true);
    Printer.BeginDoc();
    int32_t written = 0;
    ASSERT_TRUE(Printer.Write("partial", 7, written));
    // Abort returns the id of the job it cancelled, just as EndDoc does, so its end can be
    // followed on the server.
    const int32_t id = Printer.Abort();
    ASSERT_GT(id, 0);
    EXPECT_EQ(WaitForEnd(id), 7);
}

TEST_F(PrinterCupsTest, EmptyRawDocumentEndsCanceledNotHeld)
{
    Printer.SetPrinter("RAW1");
    Printer.SetRawMode(true);
    Printer.BeginDoc();
    const int32_t id = Printer.EndDoc();
    ASSERT_GT(id, 0);
    // A held job is no end state for WaitForEnd: it would poll for the full 20 seconds and give 0
    // instead of 7.
    EXPECT_EQ(WaitForEnd(id), 7);
}

TEST_F(PrinterCupsTest, RefusingQueueGivesTheServersText)
{
    Printer.SetPrinter("RAW1");
    Cups.RunTool({ "cupsreject", "RAW1" });
    // A drawn document meets the refusal only in EndDoc, which throws. Without an exception the
    // text stays empty and the search below fails.
    Printer.SetRawMode(false);
    Printer.BeginDoc();
    std::string error;
    try {
        Printer.EndDoc();
    } catch (const EPrinter& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("not accepting"), std::string::npos) << error;
    // The failed EndDoc must leave the printing state, or the same object could not begin the raw
    // document that follows.
    EXPECT_FALSE(Printer.Printing());
    // A raw start is refused without an exception; the next document opens the queue again.
    Printer.SetRawMode(true);
    Printer.BeginDoc();
    EXPECT_NE(Printer.RawStartError().find("not accepting"), std::string::npos) << Printer.RawStartError();
    int32_t written = 0;
    EXPECT_FALSE(Printer.Write("x", 1, written));
    // 0 stands for no job, since the start was refused and nothing was written.
    EXPECT_EQ(Printer.EndDoc(), 0);
    Cups.RunTool({ "cupsaccept", "RAW1" });
    Printer.BeginDoc();
    // A successful start clears the text of the earlier refusal.
    EXPECT_EQ(Printer.RawStartError(), "");
    EXPECT_TRUE(Printer.Write("x", 1, written));
    EXPECT_GT(Printer.EndDoc(), 0);
}

} // namespace
