// The document base: page ranges and their expansion, the passes of a print with and without
// manual duplex, the prompt between them, and the job-id report with its spooler lookup.

#include "FakePrinters.h"
#include "TestDocuments.h"
#include "printing/documents/JobFileInfos.h"
#include "prompts/ScriptedPrompter.h"

#include <ctime>

using namespace pb;
using namespace pb::test;

namespace {

// Prints a fake five-page document through the fake spooler. The document's own steps and the two
// callbacks write into one shared log, so a test can check the order of pages, job ids and prompt
// by comparing a single list.
class FileBaseTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(DriverPrinter("Office"));
        Spooler.SetDefaultPrinter("Office");
        Make();
        Info.Folder = "/work/job/";
        Info.FileName = "report.pdf";
        Info.Copies = 1;
        Info.OnJobCreated = [this](uint32_t id) { Log().push_back("id:" + std::to_string(id)); };
        Info.OnDuplexMessage = [this](const std::string& message) {
            Log().push_back("prompt");
            ShowManualDuplexMessage(Prompts, "Printing", message);
        };
    }

    std::vector<std::string>& Log() { return Pages.Log(); }

    // The ids are handed out one per pass: a print in one pass reports 41, a manual duplex print
    // 41 and then 42.
    TScopedPagesType Pages { TDocumentType::Pdf, 5, { 41, 42 } };
    TJobFilePDFInfo Info;
    ScriptedPrompter Prompts;
};

// Validation and expansion are separate: ExpandRange does not check against the page count, so 6
// expands to 6 though the document has five pages. With manual duplex, pass 0 takes the even pages
// and pass 1 the odd ones, in opposite directions. 1-5 gives 4,2 then 1,3,5, and reversed 2,4 then
// 5,3,1.
TEST_F(FileBaseTest, RangesOnAFivePageDocument)
{
    struct Case {
        std::string range;
        bool valid;
        bool manualDuplex, reverse;
        std::vector<std::string> pass0, pass1; // pass1 only with manual duplex
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        { "1-3,5", true, false, false, V { "1", "2", "3", "5" }, {} },
        { "2-2", true, false, false, V { "2" }, {} },
        { " 1 - 2 ", true, false, false, V { "1", "2" }, {} },
        { "1,1", true, false, false, V { "1", "1" }, {} },
        { "1-5", true, false, true, V { "5", "4", "3", "2", "1" }, {} },
        { "1-5", true, true, false, V { "4", "2" }, V { "1", "3", "5" } },
        { "1-5", true, true, true, V { "2", "4" }, V { "5", "3", "1" } },
        { "3", true, true, false, V {}, V { "3" } },
        { "3-1", false, false, false, V {}, {} },
        { "0", false, false, false, V { "0" }, {} },
        { "6", false, false, false, V { "6" }, {} },
        { "1-6", false, false, false, V { "1", "2", "3", "4", "5", "6" }, {} },
        { "1,,2", false, false, false, V { "1", "", "2" }, {} },
        { "1,", false, false, false, V { "1", "" }, {} },
        { "1-2-3", false, false, false, V {}, {} },
        { "a", false, false, false, V { "a" }, {} },
        { "-2", false, false, false, V {}, {} },
    };
    auto document = Info.CreateFile(P());
    for (const Case& c : cases) {
        EXPECT_EQ(document->ValidateRange(c.range), c.valid) << c.range;
        // Invalid ranges are expanded too: 3-1 gives an empty list, while 1,,2 keeps an empty
        // entry in the middle. A caller must therefore validate first.
        EXPECT_EQ(document->ExpandRange(c.range, c.manualDuplex, c.reverse, 0), c.pass0) << c.range;
        if (c.manualDuplex) {
            EXPECT_EQ(document->ExpandRange(c.range, true, c.reverse, 1), c.pass1) << c.range;
        }
    }
}

TEST_F(FileBaseTest, PrintsTheRangeInOnePassAndReportsItsJob)
{
    Info.Range = "1-3,5";
    Info.CreateFile(P())->Print();
    EXPECT_EQ(Log(), (std::vector<std::string> { "path:/work/job/report.pdf", "pages:1,2,3,5", "id:41" }));
    EXPECT_TRUE(Prompts.AskedSoFar().empty());
}

TEST_F(FileBaseTest, EmptyRangePrintsAllPagesAndIsStoredBack)
{
    Info.CreateFile(P())->Print();
    // The document works on the caller's descriptor, so the range it filled in is still there
    // after the print and would be used by the next one.
    EXPECT_EQ(Info.Range, "1-5");
    EXPECT_EQ(Log()[1], "pages:1,2,3,4,5");
}

TEST_F(FileBaseTest, InvalidRangeFailsBeforeAnythingIsPrinted)
{
    Info.Range = "1,,2";
    auto document = Info.CreateFile(P());
    try {
        document->Print();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "report.pdf: Invalid Page Range");
    }
    // The one entry left is the path line.
    EXPECT_EQ(Log().size(), 1u) << "no pages printed, no id reported";
}

TEST_F(FileBaseTest, ManualDuplexPrintsTwoPassesWithThePromptBetween)
{
    Info.ManualDuplex = true;
    Info.Reverse = true;
    Info.CreateFile(P())->Print();
    // The first pass reports its id before the prompt appears, so whoever tracks the job knows it
    // while the user is still turning the paper.
    EXPECT_EQ(Log(),
        (std::vector<std::string> {
            "path:/work/job/report.pdf", "pages:2,4", "id:41", "prompt", "pages:5,3,1", "id:42" }));
    const auto asked = Prompts.AskedSoFar();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
        "First half of the print job has been printed.\r\nPlease flip over the printed papers for the "
        "second side printing and then click [OK];");
    EXPECT_EQ(asked[0].kind, DialogKind::Information);
}

TEST_F(FileBaseTest, APrinterGoneDuringThePromptFailsTheSecondPassRatherThanPrintElsewhere)
{
    // A second printer has to exist, or there would be nothing to print on by mistake.
    Spooler.AddPrinter(RawPrinter("Other"));
    P().Refresh();
    P().SetPrinter("Office");
    Info.ManualDuplex = true;
    // Meanwhile the queue is deleted (the watcher marks the list changed) and another page's job
    // selects another printer.
    Info.OnDuplexMessage = [this](const std::string&) {
        Log().push_back("prompt");
        Spooler.RemovePrinter("Office");
        P().PrintersChanged();
        // The printer object is shared, so the selection now points at Other when the prompt
        // returns. The second pass has to select Office again by name and fail; otherwise pages 1,
        // 3 and 5 would come out on Other.
        P().SetPrinter("Other");
    };
    std::string error;
    try {
        Info.CreateFile(P())->Print();
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Printer \"Office\" doesn't exist.");
    EXPECT_EQ(Log(), (std::vector<std::string> { "path:/work/job/report.pdf", "pages:4,2", "id:41", "prompt" }));
}

TEST_F(FileBaseTest, ManualDuplexOfOnePageReportsBothPasses)
{
    // Takes the place of the fixture's five-page type for PDF while it lives.
    TScopedPagesType onePage { TDocumentType::Pdf, 1, { 7, 8 } };
    Info.ManualDuplex = true;
    Info.DuplexMessage = "Turn the sheet";
    Info.CreateFile(P())->Print();
    // Page 1 is odd, so the first pass is empty, yet it is still run and the prompt still shown.
    // The callbacks write to the fixture's log and not to this one, which is why no id or prompt
    // lines stand here.
    EXPECT_EQ(onePage.Log(), (std::vector<std::string> { "path:/work/job/report.pdf", "pages:", "pages:1" }));
    ASSERT_EQ(Prompts.AskedSoFar().size(), 1u);
    EXPECT_EQ(Prompts.AskedSoFar()[0].text, "Turn the sheet");
}

TEST_F(FileBaseTest, WithoutAJobIdTheSpoolerIsAskedForTheNewestMatchingJob)
{
    // Without a list of ids the fake has none to give, which makes the document look in the
    // spooler's job list.
    TScopedPagesType noIds { TDocumentType::Pdf, 2 };
    std::vector<uint32_t> reported;
    Info.OnJobCreated = [&](uint32_t id) { reported.push_back(id); };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // A time of now + 1 keeps a job eligible even if the clock moves on a second before the pass
    // starts. Job 300 drops out by its time and 400 by its name; of the two left, 200 is reported.
    // The title only has to contain the file name.
    Spooler.ActiveJobList() = {
        { 300, "old REPORT.PDF", now - 3600 }, // made before the pass started
        { 200, "Report.pdf - Viewer", now + 1 }, // case of the letters ignored
        { 150, "report.pdf", now + 1 }, // older than 200
        { 400, "other.pdf", now + 1 },
    };
    Info.CreateFile(P())->Print();
    Spooler.ActiveJobList().clear();
    // The first print stored 1-2 back in the range; clearing it lets the second start from the
    // same state.
    Info.Range.clear();
    Info.CreateFile(P())->Print();
    EXPECT_EQ(reported, (std::vector<uint32_t> { 200, 0 })) << "nothing found reports 0";
}

TEST_F(FileBaseTest, NobodyAskingForTheJobIdMeansNoSpoolerLookup)
{
    // As a file group's members are printed: no OnJobCreated, so no lookup that could only find
    // another job of a similar name.
    TScopedPagesType noIds { TDocumentType::Pdf, 2 };
    Spooler.ActiveJobList() = { { 150, "report.pdf", static_cast<int64_t>(std::time(nullptr)) + 1 } };
    // The fixture's SetUp installed a handler, so it has to be taken away here.
    Info.OnJobCreated = nullptr;
    Info.CreateFile(P())->Print();
    EXPECT_EQ(Spooler.CountCalls("ActiveJobs"), 0);
}

TEST_F(FileBaseTest, LookupTakesQuotesAndWildcardsLiterally)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Job 501 would match only if the quote were dropped and the percent sign read as a wildcard.
    Spooler.ActiveJobList() = { { 500, "it's 100% done.pdf", now }, { 501, "its 1000 done.pdf", now } };
    auto document = Info.CreateFile(P());
    EXPECT_EQ(document->FindSpoolerJobId("/work/job/it's 100% done.pdf"), 500u);
    // An underscore that stood for any character would match the quote in job 500.
    EXPECT_EQ(document->FindSpoolerJobId("/work/job/it_s 100% done.pdf"), 0u);
    EXPECT_EQ(document->FindSpoolerJobId("/work/job/"), 0u) << "an empty name matches nothing";
}

TEST_F(FileBaseTest, WholeDocumentTypesPrintAllPages)
{
    TScopedPagesType images { TDocumentType::Image, 3, { 9 } };
    TJobFileImageInfo image;
    // Here the folder lacks its closing slash and the name starts with one, the reverse of the
    // fixture's descriptor; the path comes out with a single slash both ways.
    image.Folder = "/work/job";
    image.FileName = "/photo.png";
    std::vector<uint32_t> reported;
    image.OnJobCreated = [&](uint32_t id) { reported.push_back(id); };
    image.CreateFile(P())->Print();
    EXPECT_EQ(images.Log(), (std::vector<std::string> { "path:/work/job/photo.png", "pages:1,2,3" }));
    EXPECT_EQ(reported, (std::vector<uint32_t> { 9 }));
}

TEST(ReverseStrings, GivesANewListInReverseOrder)
{
    const std::vector<std::string> list { "1", "2", "3" };
    EXPECT_EQ(ReverseStrings(list), (std::vector<std::string> { "3", "2", "1" }));
    EXPECT_EQ(list, (std::vector<std::string> { "1", "2", "3" }));
}

} // namespace
