// The printer object's rules (selection, papers, raw mode, document states) on the fake spooler.

#include "FakePrinters.h"
#include "TempFolder.h"

#include <QPainter>

#include <functional>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

class PrinterTest : public FakePrinterTest { };

struct ErrorCase {
    const char* name;
    std::function<void(FakeSpoolApi&)> setup;
    std::function<void(TSpoolerPrinter&)> action;
    const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrinterErrorTest : public FakePrinterTest, public ::testing::WithParamInterface<ErrorCase> { };

void TwoPrinters(FakeSpoolApi& s)
{
    s.AddPrinter(DriverPrinter("Office"));
    s.AddPrinter(RawPrinter("Label"));
    s.SetDefaultPrinter("Office");
}
void NoPrinters(FakeSpoolApi&) { }

TEST_P(PrinterErrorTest, RaisesItsText)
{
    const ErrorCase& c = GetParam();
    c.setup(Spooler);
    TSpoolerPrinter& p = Make();
    EXPECT_EQ(ErrorOf([&] { c.action(p); }), c.error);
}

INSTANTIATE_TEST_SUITE_P(Texts, PrinterErrorTest,
    ::testing::Values(ErrorCase { "CopiesWithoutPrinters", NoPrinters, [](TSpoolerPrinter& p) { p.SetCopies(2); },
                          "No printers found." },
        ErrorCase { "IndexWithoutPrinters", NoPrinters, [](TSpoolerPrinter& p) { p.SetPrinterIndex(0); },
            "No printers defined!" },
        ErrorCase { "SelectAnythingWithoutPrinters", NoPrinters, [](TSpoolerPrinter& p) { p.SetPrinter("Office"); },
            "Printer \"Office\" doesn't exist." },
        ErrorCase { "EmptyNameChangesNothing", TwoPrinters, [](TSpoolerPrinter& p) { p.SetPrinter(""); }, "" },
        ErrorCase { "JobSelectionOfAnEmptyName", TwoPrinters, [](TSpoolerPrinter& p) { p.SelectForJob(""); },
            "Printer \"\" doesn't exist." },
        ErrorCase { "JobSelectionWithoutPrinters", NoPrinters, [](TSpoolerPrinter& p) { p.SelectForJob("Office"); },
            "Printer \"Office\" doesn't exist." },
        ErrorCase { "JobSelectionWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SelectForJob("Office");
            },
            "Printer is printing" },
        ErrorCase { "IndexTooHigh", TwoPrinters, [](TSpoolerPrinter& p) { p.SetPrinterIndex(2); },
            "Printer index out of range!" },
        ErrorCase { "IndexBelowMinusOne", TwoPrinters, [](TSpoolerPrinter& p) { p.SetPrinterIndex(-2); },
            "Printer index out of range!" },
        ErrorCase { "UnknownNameWhileSelected", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetPrinter("Label");
                p.SetPrinter("Nope");
            },
            "Printer \"Nope\" doesn't exist." },
        ErrorCase { "UnknownPaper", TwoPrinters, [](TSpoolerPrinter& p) { p.PaperSize().SetPaperName("A0"); },
            "Paper \"A0\" not supported!" },
        ErrorCase { "CanvasInRawMode", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.Canvas();
            },
            "Canvas not allowed in Raw Mode" },
        ErrorCase { "PageWidthInRawMode", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.PageWidth();
            },
            "The paper \"Letter\" has no defined rectangle!" },
        ErrorCase {
            "EndDocWithoutDocument", TwoPrinters, [](TSpoolerPrinter& p) { p.EndDoc(); }, "Printer is not printing" },
        ErrorCase {
            "AbortWithoutDocument", TwoPrinters, [](TSpoolerPrinter& p) { p.Abort(); }, "Printer is not printing" },
        ErrorCase { "BeginPageWithoutDocument", TwoPrinters, [](TSpoolerPrinter& p) { p.BeginPage(); },
            "Printer is not printing" },
        ErrorCase {
            "NewPageWithoutDocument", TwoPrinters, [](TSpoolerPrinter& p) { p.NewPage(); }, "Printer is not printing" },
        ErrorCase { "WriteInDrawnMode", TwoPrinters,
            [](TSpoolerPrinter& p) {
                int32_t w;
                p.Write("x", 1, w);
            },
            "Printer is not in Raw Mode" },
        ErrorCase { "BeginDocTwice", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.BeginDoc();
            },
            "Printer is printing" },
        ErrorCase { "RefreshWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.Refresh();
            },
            "Printer is printing" },
        ErrorCase { "IndexWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SetPrinterIndex(1);
            },
            "Printer is printing" },
        ErrorCase { "CopiesWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SetCopies(2);
            },
            "Printer is printing" },
        ErrorCase { "BinWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SetBinName("Top");
            },
            "Printer is printing" },
        ErrorCase { "RawModeChangeWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SetRawMode(false);
            },
            "Printer is printing" },
        ErrorCase { "RawModeSameValueWhilePrinting", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.SetRawMode(true);
                p.BeginDoc();
                p.SetRawMode(true);
            },
            "" },
        ErrorCase { "DrawingAfterEndDoc", TwoPrinters,
            [](TSpoolerPrinter& p) {
                p.BeginDoc();
                p.EndDoc();
                p.Canvas().Painter();
            },
            "Printer is not printing" }),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

TEST_F(PrinterTest, WithoutPrintersEverythingFallsBack)
{
    TSpoolerPrinter& p = Make();
    EXPECT_TRUE(p.Printers().Empty());
    EXPECT_EQ(p.PrinterIndex(), -1);
    EXPECT_EQ(p.PrinterName(), "");
    EXPECT_EQ(p.XDPI(), 72);
    EXPECT_EQ(p.YDPI(), 72);
    EXPECT_EQ(p.PageWidth(), 0);
    TPaperSize& paper = p.PaperSize();
    ASSERT_EQ(paper.SupportedPapers().size(), 3u);
    EXPECT_EQ(paper.SupportedPapers()[0].Name, "Letter");
    EXPECT_EQ(paper.SupportedPapers()[1].Name, "A4");
    EXPECT_EQ(paper.SupportedPapers()[2].Name, "Legal");
    EXPECT_TRUE(paper.DefaultPapers());
    EXPECT_EQ(paper.PaperName(), "Letter");
    paper.SetPaperName("a4");
    EXPECT_EQ(paper.PaperName(), "A4");
    const TPaperRect expected { { 0, 0, 595, 842 }, { 0, 0, 595, 842 } };
    EXPECT_EQ(paper.PaperRect(), expected);
    EXPECT_EQ(paper.Width(), 595);
    EXPECT_EQ(paper.Height(), 842);
}

TEST_F(PrinterTest, DefaultPrinterComesFirstAndIsSelected)
{
    Spooler.AddPrinter(RawPrinter("Label"));
    Spooler.AddPrinter(DriverPrinter("Office"));
    Spooler.SetDefaultPrinter("OFFICE"); // ASCII case does not matter
    TSpoolerPrinter& p = Make();
    EXPECT_EQ(p.Printers().Names(), (std::vector<std::string> { "Office", "Label" }));
    EXPECT_EQ(p.PrinterIndex(), 0);
    EXPECT_EQ(p.PrinterName(), "Office");
    p.SetPrinter("label");
    EXPECT_EQ(p.PrinterName(), "Label");
}

TEST_F(PrinterTest, UnknownNameKeepsTheSelection)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetPrinter("Label");
    EXPECT_EQ(ErrorOf([&] { p.SetPrinter("Gone"); }), "Printer \"Gone\" doesn't exist.");
    EXPECT_EQ(p.PrinterName(), "Label");
}

TEST_F(PrinterTest, RefreshAfterTheSelectedPrinterWentLeavesNoSelection)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetPrinter("Label");
    Spooler.RemovePrinter("Label");
    p.Refresh();
    EXPECT_EQ(p.Printers().Count(), 1);
    EXPECT_EQ(p.PrinterIndex(), 0); // nothing stored; reads as the first
    p.SetRawMode(true);
    p.BeginDoc();
    EXPECT_EQ(p.EndDoc(), static_cast<int32_t>(Spooler.Jobs().back().id));
    EXPECT_EQ(Spooler.Jobs().back().printer, "Office");
}

TEST_F(PrinterTest, SelectingMinusOneRefreshesOnlyFromASelection)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetPrinter("Label");
    Spooler.RemovePrinter("Label");
    p.Refresh(); // nothing stored now
    const int before = Spooler.CountCalls("EnumPrinters");
    p.SetPrinterIndex(-1);
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), before);
    Spooler.AddPrinter(RawPrinter("Label"));
    Spooler.SetDefaultPrinter("Label");
    p.SetPrinter("Office");
    p.SetPrinterIndex(-1);
    EXPECT_EQ(Spooler.CountCalls("EnumPrinters"), before + 1);
    EXPECT_EQ(p.PrinterIndex(), 0);
    EXPECT_EQ(p.PrinterName(), "Label");
}

TEST_F(PrinterTest, DefaultPrinterThatCannotBeOpenedRaisesAndReturnsToThePrevious)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetPrinter("Label");
    // "*" refreshes the list and then opens the default printer: the reading of its settings
    // fails.
    Spooler.FailNext(FakeSpoolApi::Step::Defaults, "no settings");
    EXPECT_EQ(ErrorOf([&] { p.SetPrinter("*"); }), "Unable to set default printer!");
    EXPECT_EQ(p.PrinterName(), "Label");
    p.SetPrinter("*");
    EXPECT_EQ(p.PrinterName(), "Office");
}

TEST_F(PrinterTest, RawDataTypeIsKeptAndSentAsGiven)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetPrinter("Label");
    p.SetRawMode(true);
    p.SetTitle("first");
    p.BeginDoc();
    p.EndDoc();
    p.SetRawDataType("XPS_PASS");
    p.SetTitle("second");
    p.BeginDoc();
    p.EndDoc();
    p.BeginDoc();
    p.EndDoc();
    ASSERT_EQ(Spooler.Jobs().size(), 3u);
    EXPECT_EQ(Spooler.Jobs()[0].dataType, "RAW");
    EXPECT_EQ(Spooler.Jobs()[1].dataType, "XPS_PASS");
    EXPECT_EQ(Spooler.Jobs()[2].dataType, "XPS_PASS");
    EXPECT_EQ(p.RawDataType(), "XPS_PASS");
    EXPECT_EQ(Spooler.Jobs()[1].title, "second");
}

TEST_F(PrinterTest, AbortReturnsTheJobIdAndCancelsTheRawJob)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetRawMode(true);
    p.BeginDoc();
    int32_t written = 0;
    EXPECT_TRUE(p.Write("abc", 3, written));
    EXPECT_EQ(written, 3);
    const int32_t id = p.Abort();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(id, static_cast<int32_t>(Spooler.Jobs()[0].id));
    EXPECT_TRUE(Spooler.Jobs()[0].aborted);
    EXPECT_FALSE(Spooler.Jobs()[0].finished);
    EXPECT_FALSE(p.Printing());
}

TEST_F(PrinterTest, PageCounterFollowsTheDocument)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    p.SetRawMode(true);
    p.BeginDoc();
    EXPECT_EQ(p.PageNumber(), 2); // BeginDoc starts at 1 and runs BeginPage once more
    p.NewPage();
    EXPECT_EQ(p.PageNumber(), 3);
    p.EndDoc();
    EXPECT_EQ(p.PageNumber(), 0);
}

TEST_F(PrinterTest, PaperListReloadsForAnotherPrinter)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    EXPECT_FALSE(p.PaperSize().DefaultPapers());
    EXPECT_EQ(p.PaperSize().SupportedPapers().size(), 3u);
    EXPECT_EQ(p.PaperSize().DefaultPaperName(), "Letter");
    p.SetPrinter("Label");
    EXPECT_TRUE(p.PaperSize().DefaultPapers());
    // The same index after a refresh may be another printer: its own papers are read.
    Spooler.RemovePrinter("Office");
    FakeSpoolApi::Printer other = DriverPrinter("Office2");
    other.papers.resize(1);
    Spooler.AddPrinter(other);
    Spooler.SetDefaultPrinter("Office2");
    p.SetPrinter("*");
    EXPECT_EQ(p.PrinterName(), "Office2");
    EXPECT_EQ(p.PaperSize().SupportedPapers().size(), 1u);
}

TEST_F(PrinterTest, PrinterNamesCanBeCopiedFromAnotherThread)
{
    TwoPrinters(Spooler);
    TSpoolerPrinter& p = Make();
    EXPECT_TRUE(p.CopyPrinterNames().empty()); // not enumerated yet
    p.Printers();
    std::vector<std::string> names;
    std::thread reader([&] { names = p.CopyPrinterNames(); });
    reader.join();
    EXPECT_EQ(names, (std::vector<std::string> { "Office", "Label" }));
}

} // namespace

namespace {

/// The front alone, with hooks that only record their calls.
class TRecordingPrinter : public TPrinter {
public:
    ~TRecordingPrinter() override { Destroy(); }
    std::vector<std::string> Hooks;
    bool FailStart = false;

protected:
    void DoEnumPrinters(TPrinterList& list) override
    {
        Hooks.push_back("EnumPrinters");
        list.Add("Only", nullptr);
    }
    int32_t DoSetPrinter(const std::string& name) override
    {
        Hooks.push_back("SetPrinter " + name);
        return Printers().IndexOf(name);
    }
    void DoBeginDoc() override
    {
        Hooks.push_back("BeginDoc");
        if (FailStart)
            throw EPrinter("spooler says no");
    }
    void DoBeginPage() override { Hooks.push_back("BeginPage"); }
    void DoEndPage() override { Hooks.push_back("EndPage"); }
    int32_t DoEndDoc(bool aborted) override
    {
        Hooks.push_back(aborted ? "EndDoc aborted" : "EndDoc");
        return 42;
    }
    void DoAbort() override { Hooks.push_back("Abort"); }
};

TEST(PrinterFrontTest, StepsRunTheHooksInOrder)
{
    EnsureGuiApplication();
    TRecordingPrinter p;
    p.SetRawMode(true);
    p.Printers();
    p.Hooks.clear();
    EXPECT_EQ(ErrorOf([&] { p.EndDoc(); }), "Printer is not printing");
    EXPECT_EQ(p.Hooks, (std::vector<std::string> { "EndPage" })); // the page end runs before the check
    p.Hooks.clear();
    p.BeginDoc();
    p.NewPage(); // no new-page step of its own: EndPage, then BeginPage
    EXPECT_EQ(p.EndDoc(), 42);
    EXPECT_EQ(
        p.Hooks, (std::vector<std::string> { "BeginDoc", "BeginPage", "EndPage", "BeginPage", "EndPage", "EndDoc" }));
    p.Hooks.clear();
    p.BeginDoc();
    EXPECT_EQ(p.Abort(), 42);
    EXPECT_EQ(p.Hooks, (std::vector<std::string> { "BeginDoc", "BeginPage", "Abort", "EndPage", "EndDoc aborted" }));
}

TEST(PrinterFrontTest, FailedStartLeavesNothingOpen)
{
    EnsureGuiApplication();
    TRecordingPrinter p;
    p.SetRawMode(true);
    p.FailStart = true;
    EXPECT_EQ(ErrorOf([&] { p.BeginDoc(); }), "spooler says no");
    EXPECT_FALSE(p.Printing());
    EXPECT_EQ(p.PageNumber(), 0);
    p.Hooks.clear();
    EXPECT_EQ(p.EndDoc(), 0); // what the caller runs after the failure: nothing reaches the backend
    EXPECT_EQ(p.Hooks, (std::vector<std::string> { "EndPage" }));
    p.FailStart = false;
    p.BeginDoc();
    EXPECT_TRUE(p.Printing());
    EXPECT_EQ(p.EndDoc(), 42);
}

TEST(PrinterFrontTest, DestructionAbortsAnOpenDocument)
{
    EnsureGuiApplication();
    auto p = std::make_unique<TRecordingPrinter>();
    p->SetRawMode(true);
    p->BeginDoc();
    p->Destroy();
    const std::vector<std::string>& seen = p->Hooks;
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
        (std::vector<std::string> { "Abort", "EndPage", "EndDoc aborted" }));
    EXPECT_FALSE(p->Printing());
}

TEST(PrinterFrontTest, GlobalPrinterIsFreedWithTheApplication)
{
    EnsureGuiApplication();
    InstallPrinter(std::make_unique<TRecordingPrinter>());
    ASSERT_NE(Printer, nullptr);
    EXPECT_EQ(Printer->Printers().Count(), 1);
    FreePrinter();
    EXPECT_EQ(Printer, nullptr);
}

} // namespace
