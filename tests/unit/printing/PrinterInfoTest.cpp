// The printer information routines on the fake spooler: paper and tray queries with the selection
// kept, listing failures, duplex, the default-printer switch and the driver queries over WMI.

#include "printing/printer/PrinterInfo.h"
#include "FakePrinters.h"
#include "FakeWmiProvider.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "wmi/WmiQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pb;
using namespace pb::test;

namespace {

/// The fake spooler with two driver printers and a raw one behind the process-wide printer object.
class PrinterInfoTest : public FakePrinterTest {
protected:
    // The printers are added before the printer object is made on top of the spooler. P1 is the
    // default and has no duplex, P2 has it, and the tests rely on that difference.
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(DriverPrinter("P1"));
        FakeSpoolApi::Printer p2 = DriverPrinter("P2");
        p2.defaults.duplexSupported = true;
        Spooler.AddPrinter(p2);
        Spooler.AddPrinter(RawPrinter("RAW"));
        Spooler.SetDefaultPrinter("P1");
        InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler));
    }
    void TearDown() override
    {
        // The printer object works on Spooler, so it is released before the base class takes its
        // part down.
        FreePrinter();
        FakePrinterTest::TearDown();
    }

    static Json Data(const std::string& printer) { return Json { { "printer_name", printer } }; }
};

/// The driver classes of the process-wide WMI registry, scripted, for one test.
class DriverQueryTest : public ::testing::Test {
protected:
    DriverQueryTest()
    {
        // The column lists fix the order of values in the rows added later: caption first, then
        // driver name.
        Printers
            = std::make_shared<FakeWmiProvider>("Win32_Printer", std::vector<std::string> { "Caption", "DriverName" });
        Drivers = std::make_shared<FakeWmiProvider>("Win32_PrinterDriver", std::vector<std::string> { "Name" });
        WmiProviders().Register(Printers);
        WmiProviders().Register(Drivers);
    }
    ~DriverQueryTest() override
    {
        // The registry outlives the test, so the fakes must be taken out again. One test has
        // already removed Win32_Printer itself, so removing a class twice has to be accepted.
        WmiProviders().Unregister("Win32_Printer");
        WmiProviders().Unregister("Win32_PrinterDriver");
    }

    // Returns the text of the exception, or an empty string when nothing was thrown. Exceptions
    // not derived from std::exception pass through.
    template <typename Fn> static std::string Failure(Fn fn)
    {
        try {
            fn();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    std::shared_ptr<FakeWmiProvider> Printers, Drivers;
};

} // namespace

TEST_F(PrinterInfoTest, QueriesWithoutAPrinterNameAnswerEmpty)
{
    EXPECT_EQ(GetPapers(Json::object()), Json::object());
    EXPECT_EQ(GetTrays(Json::object()), Json::object());
    EXPECT_EQ(GetDefaultPaperName(Json::object()), "");
    EXPECT_EQ(GetDefaultTrayName(Json::object()), "");
    // A paper query without a paper name does not even select the printer.
    const int opened = Spooler.CountCalls("OpenPrinter");
    // P1 is the default, so answering for P2 would need an OpenPrinter call; the unchanged count
    // shows that the missing paper name is noticed first.
    EXPECT_EQ(GetPaperInfo(Data("P2")), Json::object());
    EXPECT_EQ(Spooler.CountCalls("OpenPrinter"), opened);
}

TEST_F(PrinterInfoTest, QueriesAnswerForTheNamedPrinter)
{
    // The lower-case "p2" finds P2: printer names are compared without regard to letter case.
    EXPECT_EQ(DumpJson(GetPapers(Data("p2"))), R"({"papers":["Letter","A4","Legal"]})");
    EXPECT_EQ(DumpJson(GetTrays(Data("P2"))), R"({"trays":["Automatic","Top","Manual"]})");
    EXPECT_EQ(GetDefaultPaperName(Data("P2")), "Letter");
    EXPECT_EQ(GetDefaultTrayName(Data("P2")), "Automatic");
    // A queue that reports no papers gets the fallback papers of the printer object, no trays.
    EXPECT_EQ(DumpJson(GetPapers(Data("RAW"))), R"({"papers":["Letter","A4","Legal"]})");
    EXPECT_EQ(DumpJson(GetTrays(Data("RAW"))), R"({"trays":[]})");
    // Letter at 300 dpi with 4.23 mm margins; another paper's margins count as well once chosen.
    EXPECT_EQ(DumpJson(GetPaperInfo(Json { { "printer_name", "P2" }, { "paper_name", "Legal" } })),
        R"({"dpi":300,"width":2550,"height":4200,"printableArea":{"left":50,"top":50,"right":2500,"bottom":4150}})");
    EXPECT_EQ(ErrorOf([] { GetPapers(Data("Nope")); }), "Printer \"Nope\" doesn't exist.");
    EXPECT_EQ(ErrorOf([] {
        GetPaperInfo(Json { { "printer_name", "P2" }, { "paper_name", "B0" } });
    }),
        "Paper \"B0\" not supported!");
}

TEST_F(PrinterInfoTest, AnUnknownPrinterIsAnErrorWithNothingSelectedAndWithoutPrinters)
{
    // The paper name is there for GetPaperInfo, which answers with an empty object when it is
    // missing and would never get as far as the unknown printer.
    const Json nope = { { "printer_name", "Nope" }, { "paper_name", "A4" } };
    const std::vector<std::function<void()>> queries = {
        [&] { GetPapers(nope); },
        [&] { GetTrays(nope); },
        [&] { GetDefaultPaperName(nope); },
        [&] { GetDefaultTrayName(nope); },
        [&] { GetPaperInfo(nope); },
    };
    // Runs all five queries in the state the test has just set up, so the same error is required
    // whether or not there is a selection to fall back on.
    auto expectErrors = [&](const char* state) {
        for (std::size_t i = 0; i < queries.size(); ++i)
            EXPECT_EQ(ErrorOf(queries[i]), "Printer \"Nope\" doesn't exist.") << state << ", query " << i;
    };
    Printer->SetPrinter("P2");
    expectErrors("a printer selected");
    // The selected printer went away: nothing is selected.
    Spooler.RemovePrinter("P2");
    // Removing the printer changes only the spooler; Refresh is what makes the printer object
    // notice that its selection is gone.
    Printer->Refresh();
    expectErrors("nothing selected");
    for (const char* name : { "P1", "RAW" })
        Spooler.RemovePrinter(name);
    Printer->Refresh();
    expectErrors("no printer installed");
}

TEST_F(PrinterInfoTest, QueriesPutTheSelectionBack)
{
    // What a print job waiting between its passes has chosen.
    Printer->SetPrinter("P2");
    Printer->SetOrientation(1);
    Printer->PaperSize().SetPaperName("A4");
    Printer->SetBinName("Manual");
    Printer->SetDuplex(doDuplexShortEdge);
    Printer->SetCopies(3);
    // Compares the six settings with the values chosen above; the text says which query disturbed
    // them.
    auto expectKept = [&](const char* after) {
        EXPECT_EQ(Printer->PrinterName(), "P2") << after;
        EXPECT_EQ(Printer->Orientation(), 1) << after;
        EXPECT_EQ(Printer->PaperSize().PaperName(), "A4") << after;
        EXPECT_EQ(Printer->BinName(), "Manual") << after;
        EXPECT_EQ(Printer->GetDuplex(), doDuplexShortEdge) << after;
        EXPECT_EQ(Printer->Copies(), 3) << after;
    };
    GetPaperInfo(Json { { "printer_name", "P1" }, { "paper_name", "Legal" } });
    expectKept("paper information of another printer");
    // The printer stays the same here, so putting back only the printer name would not be enough:
    // the paper has to return from Legal to A4.
    GetPaperInfo(Json { { "printer_name", "P2" }, { "paper_name", "Legal" } });
    expectKept("paper information of the same printer");
    GetPapers(Data("RAW"));
    GetTrays(Data("P1"));
    GetDefaultPaperName(Data("P1"));
    GetDefaultTrayName(Data("RAW"));
    expectKept("the list queries");
    // The printer exists but the paper does not, so the error comes up after the query has moved
    // to P1. The selection must be put back on that path too.
    EXPECT_NE(ErrorOf([] { GetPaperInfo(Json { { "printer_name", "P1" }, { "paper_name", "B0" } }); }), "");
    EXPECT_NE(ErrorOf([] { GetTrays(Data("Nope")); }), "");
    expectKept("failed queries");
}

TEST_F(PrinterInfoTest, ListingFailuresAreLoggedAndNeverAnswerAPartialList)
{
    FakeEventLog log;
    Printer->SetPrinter("P1");
    // Reads the papers of P1 before the failure is prepared, so that the count given to FailNext
    // covers only the reads made for P2.
    Printer->PaperSize().SupportedPapers();
    // The opening of P2 reads its papers once; the listing after it fails.
    Spooler.FailNext(FakeSpoolApi::Step::Papers, "The printer is not responding.", 1, 1);
    EXPECT_NE(ErrorOf([&] { GetPapers(Data("P2"), &log); }).find("The printer is not responding."), std::string::npos);
    // The trays of P1 are read once for keeping the selection and those of P2 at its opening;
    // the listing after them fails.
    Spooler.FailNext(FakeSpoolApi::Step::Bins, "The printer is not responding.", 1, 2);
    EXPECT_NE(ErrorOf([&] { GetTrays(Data("P2"), &log); }).find("The printer is not responding."), std::string::npos);
    const std::vector<EventRecord> records = log.Records();
    // Each failure both reaches the caller as an exception and leaves one log entry naming the
    // printer that was asked for, not the selected one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EventType::Error);
    EXPECT_NE(records[0].message.find("papers of printer \"P2\""), std::string::npos) << records[0].message;
    EXPECT_NE(records[1].message.find("trays of printer \"P2\""), std::string::npos) << records[1].message;
    EXPECT_EQ(Printer->PrinterName(), "P1");
}

TEST_F(PrinterInfoTest, DuplexFollowsTheSelectedPrinter)
{
    Printer->SetPrinter("P1");
    EXPECT_FALSE(PrinterSupportsDuplex());
    Printer->SetPrinter("P2");
    EXPECT_TRUE(PrinterSupportsDuplex());
    // Without a printer object the answer is false and not an error. TearDown calls FreePrinter
    // again, so a second call must do nothing.
    FreePrinter();
    EXPECT_FALSE(PrinterSupportsDuplex());
}

TEST(SetDefaultPrinterTest, WritesOnceAndChecks)
{
    FakePrinterInfoSource source;
    TSpoolPrinterSnapshot a, b;
    a.name = "A";
    b.name = "B";
    source.SetPrinters({ a, b });
    source.SetDefault("A");
    EXPECT_FALSE(SetDefaultPrinter("B")); // no source installed
    // The source is a local variable, so the previous pointer has to be back before the test ends.
    // The checks in between are all EXPECT, which does not return early and so cannot skip that
    // step.
    PrinterInfoSource* previous = SetPrinterInfoSource(&source);
    // An unknown name is refused before anything is written: the write count stays 0 and the
    // default stays A.
    EXPECT_FALSE(SetDefaultPrinter("Missing"));
    EXPECT_EQ(source.DefaultWrites(), 0);
    EXPECT_EQ(source.DefaultPrinterName(), "A");
    // The name is matched without regard to letter case, but the spelling of the installed printer
    // is what becomes the default.
    EXPECT_TRUE(SetDefaultPrinter("b"));
    EXPECT_EQ(source.DefaultPrinterName(), "B");
    EXPECT_EQ(source.DefaultWrites(), 1);
    // A write that does not take is reported, not repeated.
    source.IgnoreDefaultWrites(true);
    EXPECT_FALSE(SetDefaultPrinter("A"));
    // One write for B and one for the attempt with A. The result is read back after writing, which
    // is how the ignored write is noticed, and a retry would have made it 3.
    EXPECT_EQ(source.DefaultWrites(), 2);
    EXPECT_EQ(source.DefaultPrinterName(), "B");
    SetPrinterInfoSource(previous);
}

TEST_F(DriverQueryTest, DriverNameOfAPrinterWithQuotesAndBackslashes)
{
    Printers->Add({ TWmiValue::Text("Office"), TWmiValue::Text("Generic PostScript Printer") });
    // Without the C++ escapes the caption is say "hi" \\srv\q. Its quotes and backslashes must
    // survive being put into the query text, or the row would not be found.
    Printers->Add({ TWmiValue::Text("say \"hi\" \\\\srv\\q"), TWmiValue::Text("Quoted Driver") });
    Printers->Add({ TWmiValue::Text("Twin"), TWmiValue::Text("One") });
    // Captions are compared without regard to letter case, so "Twin" matches this row and the one
    // before it. An ambiguous result gives an empty name rather than the first hit.
    Printers->Add({ TWmiValue::Text("twin"), TWmiValue::Text("Two") });
    EXPECT_EQ(GetPrinterDriverName("say \"hi\" \\\\srv\\q"), "Quoted Driver");
    EXPECT_EQ(GetPrinterDriverName("OFFICE"), "Generic PostScript Printer");
    EXPECT_EQ(GetPrinterDriverName("Twin"), ""); // two printers answer
    EXPECT_EQ(GetPrinterDriverName("Other"), "");
    EXPECT_EQ(GetPrinterDriverName(""), "");
    // With the class gone, the query itself fails. That is an exception carrying the cause after a
    // fixed heading, whereas a printer that is merely not found gives an empty name.
    WmiProviders().Unregister("Win32_Printer");
    EXPECT_EQ(Failure([] { GetPrinterDriverName("Office"); }),
        "Error trying to get the printer driver name. Data:\r\n\r\nInvalid class");
}

TEST_F(DriverQueryTest, DriverVersionReadsEveryDigitAfterTheComma)
{
    // Names have the form driver,version,platform. The near misses come first on purpose: a lookup
    // that ignores case would meet "foo,7" before "Foo,4", and one that matches prefixes would
    // meet "Foobar,5".
    for (const char* name : { "foo,7,Linux", "Foobar,5,Linux", "Foo,4,Windows x64", "Big,10,Windows x64",
             "Odd [PS] 100%_x,6,Linux", "Odd [PS] 100%,8,Linux", "Bad,x,Linux", "Generic PostScript Printer,3,Linux" })
        Drivers->Add({ TWmiValue::Text(name) });
    // Version 3 is the answer when no row matches, which includes the empty driver name.
    struct Case {
        const char* driver;
        int32_t version;
    } cases[] = {
        { "Foo", 4 }, // letter case counts; "Foobar" is another driver
        { "Big", 10 }, // not read as 1
        { "Odd [PS] 100%_x", 6 }, // wildcard characters match only themselves
        { "Odd [PS] 100%", 8 },
        { "Generic PostScript Printer", 3 },
        { "Unknown", 3 },
        { "", 3 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrinterDriverVersion(c.driver), c.version) << c.driver;
    // A matching row whose version is not a number is an error and does not fall back to 3.
    EXPECT_EQ(Failure([] { GetPrinterDriverVersion("Bad"); }),
        "Error trying to get the printer driver version. Data:\r\n\r\n'x' is not a valid driver version");
    // A failing provider is reported under the same heading, so it cannot be mistaken for a driver
    // that is not installed.
    Drivers->FailWith("WMI is down");
    EXPECT_EQ(Failure([] { GetPrinterDriverVersion("Foo"); }),
        "Error trying to get the printer driver version. Data:\r\n\r\nWMI is down");
}
