// A long drawn document lets the GUI thread serve other pages between its sheets, on the fake
// spooler through the print-job operation of several pages: what other pages ask is answered
// while the document draws, and whatever would use the printer object (print jobs, paper and
// tray questions) waits until the document has ended and then runs on its own printer with its
// own settings; a page that leaves during a turn, the drawing one or a waiting one, ends cleanly.

#include "printing/printer/PrinterTurns.h"
#include "FakePrinters.h"
#include "GuiGapMeter.h"
#include "PrintJobFrames.h"
#include "QtDispatcherFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestJobBodies.h"
#include "TestPdfs.h"
#include "core/Stream.h"
#include "printing/printer/AppPrinters.h"

#include <QTimer>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace pb::test {
namespace {

Json Installed(const std::string& queue, const Json& more = Json::object())
{
    Json printer = { { "type", 1 }, { "name", queue } };
    for (const auto& [key, value] : more.items())
        printer[key] = value;
    return printer;
}

/// A print job of one file of type fileType.
std::string OneFileJob(const std::string& name, int fileType, const std::string& bytes, const Json& printer)
{
    const Json file = { { "file_name", name }, { "file_type", fileType }, { "copies", 1 } };
    return PrintJobBody(MakeZip({ { "metadata.json", DumpJson(Json::array({ file })) }, { name, bytes } }), printer);
}

/// A text of lines lines, each shorter than a Letter page is wide.
std::string LongText(int lines)
{
    std::string text;
    for (int line = 1; line <= lines; ++line)
        text += "Line " + std::to_string(line) + " of a long text that takes its time to draw\r\n";
    return text;
}

/// How many sheets a drawn PDF that the fake spooler got holds ("/Type /Page" objects).
int SheetsOf(const std::string& pdf)
{
    int sheets = 0;
    for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0)
            ++sheets;
    return sheets;
}

class PrinterTurnsTest : public QtDispatcherFixture {
protected:
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        for (const char* name : { "P1", "P2" })
            Spooler.AddPrinter(DriverPrinter(name));
        Spooler.SetDefaultPrinter("P1");
        InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler));
        Other = OpenPage();
    }
    void TearDown() override
    {
        QtDispatcherFixture::TearDown();
        FreePrinter();
    }

    /// Delivers a print job from p as its connection thread would; returns when the delivery
    /// returns (the job may still wait its turn).
    void SendJob(Page& p, const std::string& body, const std::string& id)
    {
        TMemoryStream frame(PrintJobFrame(body, id));
        p.connection.DeliverBinary(frame);
    }
    /// Runs during the first turn that a job serves (once): with its document open, or before it
    /// while the job holds the printer object (a text's layout).
    void DuringTheFirstTurn(std::function<void()> action, bool documentOpen = true)
    {
        m_duringTurn = std::move(action);
        m_turnTimer.setInterval(0);
        QObject::disconnect(&m_turnTimer, nullptr, nullptr, nullptr);
        QObject::connect(&m_turnTimer, &QTimer::timeout, [this, documentOpen] {
            if (Printer->Printing() != documentOpen || !PrinterBusy() || !m_duringTurn)
                return;
            m_turnTimer.stop();
            m_turnRan = true;
            std::exchange(m_duringTurn, nullptr)();
        });
        m_turnTimer.start();
    }
    /// The spooler jobs of queue, in order.
    std::vector<FakeSpoolApi::Job> JobsOn(const std::string& queue)
    {
        std::vector<FakeSpoolApi::Job> jobs;
        for (const FakeSpoolApi::Job& job : Spooler.Jobs())
            if (job.printer == queue)
                jobs.push_back(job);
        return jobs;
    }

    /// The sheets of text printed on P1 with nothing else going on.
    int SheetsAlone(const std::string& text, const Json& printer = Installed("P1"))
    {
        Page& alone = *OpenPage();
        SendJob(alone, OneFileJob("alone.txt", 6, text, printer), "alone");
        EXPECT_TRUE(alone.HasLast());
        const int sheets = JobsOn("P1").empty() ? 0 : SheetsOf(JobsOn("P1").back().bytes);
        Spooler.Jobs().clear();
        return sheets;
    }

    FakeSpoolApi Spooler;
    Page* Other = nullptr;
    bool m_turnRan = false;

private:
    QTimer m_turnTimer;
    std::function<void()> m_duringTurn;
};

TEST_F(PrinterTurnsTest, AnotherPageIsAnsweredWhileALongDocumentIsPrinted)
{
    // A text of many pages (its layout and its sheets) and a PDF of the most pages a job may have
    // (their places measured, the sheets drawn, the pages placed when the document ends).
    TempFolder folder;
    WriteBlankPdf(folder.Path() + "/many.pdf", 10000);
    // The longest gap: a turn every 20 ms, and a page or stretch between two turns costs little
    // (text about 45 ms here; the PDF's longest, about 30 ms: its hand-over to the fake spooler,
    // the release of its pages and the allocator's trim go on a thread of their own), with room
    // for a loaded machine. Without turns: the whole job.
    const struct {
        const char* name;
        std::string job;
        int minSheets;
        int longestMs;
    } cases[] = {
        { "text", OneFileJob("long.txt", 6, LongText(20000), Installed("P1")), 250, 150 },
        { "PDF", OneFileJob("many.pdf", 5, ReadText(folder.Path() + "/many.pdf"), Installed("P1")), 10000, 50 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spooler.Jobs().clear();
        Page& drawing = *OpenPage();
        bool pongWhileDrawing = false;
        DuringTheFirstTurn([&] {
            Other->connection.Clear();
            Other->Send("p", "ping", Json::object());
            pongWhileDrawing = Printer->Printing() && Other->HasLast();
        });
        TGuiGapMeter meter;
        SendJob(drawing, c.job, "long");
        const auto longest = meter.Longest();
        ASSERT_TRUE(PumpUntil([&] { return drawing.HasLast(); }));
        EXPECT_TRUE(pongWhileDrawing) << "the ping was answered inside a turn of the document";
        EXPECT_TRUE(drawing.Errors().empty()) << drawing.Errors().front();
        ASSERT_EQ(JobsOn("P1").size(), 1u);
        EXPECT_GE(SheetsOf(JobsOn("P1").front().bytes), c.minSheets);
        EXPECT_LT(longest.count(), c.longestMs * kSanitizerTimeFactor)
            << "the longest time the GUI thread went unserved";
    }
}

TEST_F(PrinterTurnsTest, WhatUsesThePrinterObjectWaitsForTheOpenDocumentAndKeepsItsOwnSettings)
{
    // Asked by another page during a turn of page's document (or of its layout, before the
    // document): each is answered only once that document has ended, and the other page's jobs
    // print in the order sent, each on its own queue with its own settings, never inside the
    // first job's document.
    const std::string text = LongText(7000);
    const Json a4 = Installed("P1", { { "paper", "A4" } });
    const int sheets = SheetsAlone(text, a4);
    const struct {
        const char* name;
        std::function<void(Page&)> send;
        std::function<void(Page&)> check;
        bool documentOpen = true;
    } cases[] = {
        { "a print job to another queue with its own paper",
            [&](Page& p) {
                SendJob(p, OneFileJob("short.txt", 6, "A few words", Installed("P2", { { "paper", "Legal" } })), "j1");
            },
            [&](Page& p) {
                EXPECT_THAT(p.Data(), ::testing::Contains(kDone));
                ASSERT_EQ(JobsOn("P2").size(), 1u);
                EXPECT_EQ(JobsOn("P2").front().options.media, "na_legal_8.5x14in");
                EXPECT_EQ(SheetsOf(JobsOn("P2").front().bytes), 1);
            } },
        { "a print job sent while the first job lays its text out",
            [&](Page& p) {
                SendJob(p, OneFileJob("short.txt", 6, "A few words", Installed("P2", { { "paper", "Legal" } })), "j1");
            },
            [&](Page&) {
                ASSERT_EQ(JobsOn("P2").size(), 1u);
                EXPECT_EQ(JobsOn("P2").front().options.media, "na_legal_8.5x14in");
            },
            false },
        { "two print jobs, printed in the order sent",
            [&](Page& p) {
                SendJob(p, OneFileJob("a.txt", 6, "first", Installed("P2", { { "paper", "A4" } })), "j1");
                SendJob(p, OneFileJob("b.txt", 6, "second", Installed("P2", { { "paper", "Legal" } })), "j2");
            },
            [&](Page&) {
                ASSERT_EQ(JobsOn("P2").size(), 2u);
                EXPECT_EQ(JobsOn("P2")[0].options.media, "iso_a4_210x297mm");
                EXPECT_EQ(JobsOn("P2")[1].options.media, "na_legal_8.5x14in");
            } },
        { "a group of two jobs",
            [&](Page& p) {
                TMemoryStream frame(PrintJobGroupFrame(
                    GroupOf({ OneFileJob("a.txt", 6, "first", Installed("P2", { { "paper", "A4" } })),
                        OneFileJob("b.txt", 6, "second", Installed("P2", { { "paper", "Legal" } })) }),
                    "g"));
                p.connection.DeliverBinary(frame);
            },
            [&](Page&) {
                ASSERT_EQ(JobsOn("P2").size(), 2u);
                EXPECT_EQ(JobsOn("P2")[0].options.media, "iso_a4_210x297mm");
                EXPECT_EQ(JobsOn("P2")[1].options.media, "na_legal_8.5x14in");
            } },
        { "the papers of another queue",
            [&](Page& p) {
                p.Send("q", "get_papers", Json { { "printer_name", "P2" } });
            },
            [&](Page& p) {
                ASSERT_EQ(p.Data().size(), 1u);
                EXPECT_EQ(p.Data().front()["result"]["papers"], Json({ "Letter", "A4", "Legal" }));
            } },
        { "the default tray of another queue",
            [&](Page& p) {
                p.Send("q", "get_default_tray_name", Json { { "printer_name", "P2" } });
            },
            [&](Page& p) {
                ASSERT_EQ(p.Data().size(), 1u);
                EXPECT_EQ(p.Data().front()["result"], "Automatic");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spooler.Jobs().clear();
        page->connection.Clear();
        Page& other = *OpenPage();
        bool answeredInTheTurn = true;
        DuringTheFirstTurn(
            [&] {
                c.send(other);
                answeredInTheTurn = other.HasLast() || !JobsOn("P2").empty();
            },
            c.documentOpen);
        SendJob(*page, OneFileJob("long.txt", 6, text, a4), "long");
        ASSERT_TRUE(m_turnRan);
        m_turnRan = false;
        EXPECT_FALSE(answeredInTheTurn) << "it waited for the document";
        ASSERT_TRUE(PumpUntil([&] { return other.HasLast() && page->HasLast(); }));
        PumpFor(std::chrono::milliseconds(20));
        EXPECT_TRUE(other.Errors().empty()) << other.Errors().front();
        EXPECT_TRUE(page->Errors().empty()) << page->Errors().front();
        ASSERT_EQ(JobsOn("P1").size(), 1u);
        EXPECT_EQ(JobsOn("P1").front().options.media, "iso_a4_210x297mm");
        EXPECT_EQ(SheetsOf(JobsOn("P1").front().bytes), sheets) << "the first job's document holds its own sheets";
        c.check(other);
    }
}

TEST_F(PrinterTurnsTest, PrinterListsInATurnAreAnsweredAtOnceAndLeaveTheJobItsPrinter)
{
    // The list changed (the printers watcher said so) and another page asks for it during a turn,
    // in the layout or in the document: it is answered inside the turn, from the list as it is,
    // and the job goes on with its printer and settings; the list is read again afterwards.
    const std::string text = LongText(7000);
    for (const bool documentOpen : { false, true }) {
        SCOPED_TRACE(documentOpen ? "document" : "layout");
        Spooler.Jobs().clear();
        page->connection.Clear();
        Page& other = *OpenPage();
        bool answeredInTheTurn = false;
        DuringTheFirstTurn(
            [&] {
                Spooler.AddPrinter(DriverPrinter("P3"));
                Printer->PrintersChanged();
                other.Send("l", "printers_list", Json::object());
                answeredInTheTurn = other.HasLast();
            },
            documentOpen);
        SendJob(*page, OneFileJob("long.txt", 6, text, Installed("P1", { { "paper", "A4" } })), "long");
        ASSERT_TRUE(m_turnRan);
        m_turnRan = false;
        EXPECT_TRUE(answeredInTheTurn);
        EXPECT_TRUE(other.Errors().empty()) << other.Errors().front();
        EXPECT_EQ(other.Data().at(0)["result"], Json({ "P1", "P2" }));
        ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }));
        EXPECT_TRUE(page->Errors().empty()) << page->Errors().front();
        ASSERT_EQ(JobsOn("P1").size(), 1u);
        EXPECT_EQ(JobsOn("P1").front().options.media, "iso_a4_210x297mm");
        other.connection.Clear();
        other.Send("m", "printers_list", Json::object());
        EXPECT_EQ(other.Data().at(0)["result"], Json({ "P1", "P2", "P3" }));
        Spooler.RemovePrinter("P3");
        Printer->PrintersChanged();
    }
}

TEST_F(PrinterTurnsTest, APageThatLeavesDuringATurnLeavesTheOthersSound)
{
    // The page whose job waits leaves: its job is withdrawn and nothing of it prints. The page
    // that draws leaves: its job goes on to the end of its document (it is not left half open),
    // and the next job prints.
    const struct {
        const char* name;
        bool drawingPageLeaves;
    } cases[] = { { "the waiting page leaves", false }, { "the drawing page leaves", true } };
    const std::string text = LongText(7000);
    const int sheets = SheetsAlone(text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spooler.Jobs().clear();
        Page& drawing = *OpenPage();
        Page& waiting = *OpenPage();
        Page& next = *OpenPage();
        DuringTheFirstTurn([&] {
            SendJob(waiting, OneFileJob("w.txt", 6, "waiting", Installed("P2")), "w");
            SendJob(next, OneFileJob("n.txt", 6, "next", Installed("P2", { { "paper", "Legal" } })), "n");
            Page& leaving = c.drawingPageLeaves ? drawing : waiting;
            leaving.dispatcher.reset();
            leaving.End();
            for (int round = 0; round < 3; ++round)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
        SendJob(drawing, OneFileJob("long.txt", 6, text, Installed("P1")), "long");
        ASSERT_TRUE(m_turnRan);
        m_turnRan = false;
        ASSERT_TRUE(PumpUntil([&] { return next.HasLast(); }));
        EXPECT_FALSE(Printer->Printing());
        ASSERT_EQ(JobsOn("P1").size(), 1u) << "the drawing job ended its document";
        EXPECT_EQ(SheetsOf(JobsOn("P1").front().bytes), sheets);
        const std::vector<FakeSpoolApi::Job> p2 = JobsOn("P2");
        ASSERT_EQ(p2.size(), c.drawingPageLeaves ? 2u : 1u);
        EXPECT_EQ(p2.back().options.media, "na_legal_8.5x14in");
        EXPECT_FALSE(PrinterBusy());
    }
}

} // namespace
} // namespace pb::test
