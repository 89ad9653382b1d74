// The printer kinds on the fake spooler: members read from the description with their defaults
// and error texts, and the spooler kinds' selections (printer, paper, tray, duplex, copies, title,
// raw data type) read back from the working device mode.

#include "FakePrinters.h"
#include "FakeWmiProvider.h"
#include "TempFolder.h"
#include "TestDocuments.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/kinds/ClientPrintPrinterParser.h"
#include "prompts/ScriptedPrompter.h"
#include "wmi/WmiProvider.h"

#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

std::string ConstructionError(int type, const std::string& json)
{
    try {
        CreatePrinterParser(type, ParseJson(json));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(PrinterKinds, MembersAndTheirErrors)
{
    struct Case {
        int type;
        std::string json, error;
    };
    const std::string network = "NetworkPrinter required parameters were not specified.";
    const std::string serial = "SerialPrinter required parameters were not specified or are invalid";
    const std::string line = R"("baud_rate":9600,"data_bits":0,"flow_control":0,"parity":0,"stop_bits":0)";
    const Case cases[] = {
        { 0, "{}", "" },
        { 1, R"({"duplex":3})", "" },
        { 1, R"({"duplex":4})", "Invalid values" },
        { 1, R"({"duplex":-1})", "Invalid values" },
        { 1, R"({"duplex":"4"})", "" }, // not a number: the default 0
        { 2, R"({"port":"LPT1"})", "" },
        { 2, R"({})", "ParallelPrinter: Port Name is required" },
        { 2, R"({"port":1})", "ParallelPrinter: Port Name is required" },
        { 3, R"({"port":"ttyS0",)" + line + "}", "" },
        { 3, R"({"port":"/dev/ttyUSB0","baud_rate":250000,"data_bits":3,"flow_control":3,"parity":4,"stop_bits":2})",
            "" },
        { 3, "{" + line + "}", serial },
        { 3, R"({"port":"",)" + line + "}", serial },
        { 3, R"({"port":1,)" + line + "}", serial },
        { 3, R"({"port":"ttyS0","baud_rate":0,"data_bits":0,"flow_control":0,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":"9600","data_bits":0,"flow_control":0,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":4,"flow_control":0,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":-1,"flow_control":0,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":0,"flow_control":4,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":0,"flow_control":-2,"parity":0,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":0,"flow_control":0,"parity":5,"stop_bits":0})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":0,"flow_control":0,"parity":0,"stop_bits":3})", serial },
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":0,"flow_control":0,"parity":0})", serial },
        // One and a half stop bits: the Linux serial drivers send one or two only.
        { 3, R"({"port":"ttyS0","baud_rate":9600,"data_bits":3,"flow_control":0,"parity":0,"stop_bits":1})", serial },
        { 4, R"({"ip":"127.0.0.1","port":9100})", "" },
        { 4, R"({"dns":"printer.local","port":9100})", "" },
        { 4, R"({"ip":"","dns":"","port":9100})", network },
        { 4, R"({"ip":"127.0.0.1"})", network },
        { 4, R"({"ip":"127.0.0.1","port":"9100"})", network },
        { 4, R"({"ip":7,"port":9100})", network },
        { 5, "{}", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConstructionError(c.type, c.json), c.error) << c.type << " " << c.json;
    EXPECT_EQ(CreatePrinterParser(6, Json::object()), nullptr);
    EXPECT_EQ(CreatePrinterParser(-1, Json::object()), nullptr);
}

TEST(PrinterKinds, InstalledMembersAndDefaults)
{
    auto kind = CreatePrinterParser(1, ParseJson(R"({"name":"Office","duplex":2,"paper":"A4","tray":"Top",
        "use_default":true,"auto_detect_raw_mode_data_type":true})"));
    auto& installed = dynamic_cast<TInstalledPrinter&>(*kind);
    EXPECT_EQ(installed.RequestedName, "Office");
    EXPECT_EQ(installed.Duplex, doDuplexLongEdge);
    EXPECT_EQ(installed.PaperName, "A4");
    EXPECT_EQ(installed.TrayName, "Top");
    EXPECT_TRUE(installed.UseDefaultIfNotExist);
    EXPECT_TRUE(installed.AutoDetectRawModeDataType);
    EXPECT_EQ(installed.Copies, 0);

    auto plain = CreatePrinterParser(1, ParseJson(R"({"name":5,"use_default":"true"})"));
    auto& defaults = dynamic_cast<TInstalledPrinter&>(*plain);
    EXPECT_EQ(defaults.RequestedName, "");
    EXPECT_EQ(defaults.Duplex, doDefault);
    EXPECT_FALSE(defaults.UseDefaultIfNotExist);
    EXPECT_FALSE(defaults.AutoDetectRawModeDataType);

    auto net = CreatePrinterParser(4, ParseJson(R"({"ip":"10.0.0.5","dns":"ignored","port":9100})"));
    auto& networkKind = dynamic_cast<TNetworkPrinter&>(*net);
    EXPECT_EQ(networkKind.IPAddr, "10.0.0.5");
    EXPECT_EQ(networkKind.DNSName, "ignored");
    EXPECT_EQ(networkKind.Port, 9100);

    auto serialPort = CreatePrinterParser(3,
        ParseJson(R"({"port":"ttyACM1","baud_rate":31250,"data_bits":1,"flow_control":2,"parity":3,"stop_bits":2})"));
    auto& serialKind = dynamic_cast<TSerialPrinter&>(*serialPort);
    EXPECT_EQ(serialKind.SerialPort, "ttyACM1");
    EXPECT_EQ(serialKind.Line.BaudRate, 31250);
    EXPECT_EQ(serialKind.Line.DataBits, 1);
    EXPECT_EQ(serialKind.Line.FlowControl, 2);
    EXPECT_EQ(serialKind.Line.Parity, 3);
    EXPECT_EQ(serialKind.Line.StopBits, 2);
}

class SpoolerKindsTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(DriverPrinter("Office"));
        Spooler.AddPrinter(RawPrinter("Label"));
        Spooler.SetDefaultPrinter("Label");
        Make();
        Raw.Folder = Folder.Path();
        Raw.FileName = "raw0001";
        Raw.Copies = 1;
        Raw.OnJobCreated = [this](uint32_t id) { Reported.push_back(id); };
        std::ofstream(Folder / "raw0001", std::ios::binary) << "ABC";
        Document.Folder = Folder.Path();
        Document.FileName = "doc.pdf";
        Document.Copies = 1;
    }
    void TearDown() override
    {
        SetPrintDialog(nullptr);
        WmiProviders().Unregister("Win32_Printer");
        WmiProviders().Unregister("Win32_PrinterDriver");
        FakePrinterTest::TearDown();
    }

    std::unique_ptr<TClientPrintPrinterParser> Kind(int type, const std::string& json)
    {
        auto kind = CreatePrinterParser(type, ParseJson(json));
        kind->Copies = 1;
        return kind;
    }
    std::string PrintError(TClientPrintPrinterParser& kind, TJobFileInfo& info)
    {
        try {
            kind.Print(info, P());
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    int16_t BinId(const std::string& keyword)
    {
        const auto* device = P().CurrentDevice();
        for (std::size_t i = 0; i < device->Bins.size(); ++i)
            if (device->Bins[i].keyword == keyword)
                return static_cast<int16_t>(device->BinIds[i].Id);
        return -1;
    }

    TempFolder Folder;
    TJobFileRAW Raw;
    TJobFilePDFInfo Document;
    std::vector<uint32_t> Reported;
    TScopedPagesType Pages { TDocumentType::Pdf, 2, { 77 } };
};

TEST_F(SpoolerKindsTest, InstalledRawJobWithCopiesOnTheNamedPrinter)
{
    auto kind = Kind(1, R"({"name":"office"})");
    kind->Copies = 3;
    Raw.Copies = 3;
    kind->Print(Raw, P());
    EXPECT_EQ(kind->Name(), "Office");
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Office");
    EXPECT_EQ(Spooler.Jobs()[0].bytes, "ABCABCABC");
    EXPECT_EQ(Spooler.Jobs()[0].title, "raw0001");
    EXPECT_EQ(Spooler.Jobs()[0].dataType, "RAW");
    EXPECT_EQ(Reported, (std::vector<uint32_t> { Spooler.Jobs()[0].id }));
}

TEST_F(SpoolerKindsTest, InstalledSelectsPaperTrayDuplexAndCopies)
{
    struct Case {
        std::string json;
        std::string paper;
        std::string bin;
        int16_t duplex;
    };
    const Case cases[] = {
        { R"({"name":"Office","paper":"A4","tray":"Top","duplex":2})", "A4", "top", 2 },
        { R"({"name":"Office","paper":"Legal","tray":"Manual","duplex":3})", "Legal", "manual", 3 },
        { R"({"name":"Office","duplex":1})", "Letter", "auto", 1 }, // defaults: paper and tray
        { R"({"name":"Office","tray":"Manual"})", "Letter", "manual", 1 },
        { R"({"name":"Office","tray":""})", "Letter", "auto", 1 }, // an earlier tray does not stay
    };
    for (const Case& c : cases) {
        auto kind = Kind(1, c.json);
        kind->Copies = 2;
        kind->Print(Document, P());
        EXPECT_EQ(P().PaperSize().PaperName(), c.paper) << c.json;
        EXPECT_EQ(Mode().defaultSource, BinId(c.bin)) << c.json;
        EXPECT_EQ(Mode().duplex, c.duplex) << c.json;
        EXPECT_EQ(Mode().copies, 2) << c.json;
        EXPECT_EQ(P().Title(), "doc.pdf") << c.json;
    }
    EXPECT_EQ(Pages.Log().back(), "pages:1,2");
}

TEST_F(SpoolerKindsTest, InstalledUnsupportedPaperFails)
{
    auto kind = Kind(1, R"({"name":"Office","paper":"A0"})");
    EXPECT_EQ(PrintError(*kind, Document), "Paper \"A0\" not supported!");
}

TEST_F(SpoolerKindsTest, InstalledUnknownNameFailsOrFallsBackToTheDefault)
{
    auto strict = Kind(1, R"({"name":"Nowhere"})");
    EXPECT_EQ(PrintError(*strict, Raw), "Printer \"Nowhere\" doesn't exist.") << "also while nothing is selected";
    EXPECT_TRUE(Spooler.Jobs().empty());

    P().SetPrinter("Office");
    auto fallback = Kind(1, R"({"name":"Nowhere","use_default":true})");
    fallback->Print(Raw, P());
    EXPECT_EQ(fallback->Name(), "Label");
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Label");
}

TEST_F(SpoolerKindsTest, InstalledCustomPaperKeepsTheDefaultPaperAndGoesToTheDocument)
{
    P().SetPrinter("Office");
    P().PaperSize().SetPaperName("Legal");
    auto kind = Kind(1, R"({"name":"Office","paper":"Custom.100x150mm"})");
    kind->Print(Document, P());
    EXPECT_EQ(P().PaperSize().PaperName(), "Letter");
    EXPECT_EQ(Pages.Log().back(), "custom:100.000000x150.000000 unit 0");

    auto bad = Kind(1, R"({"name":"Office","paper":"Custom.AxB"})");
    EXPECT_EQ(PrintError(*bad, Document), "Paper \"Custom.AxB\" not supported!") << "not a custom name";
}

TEST_F(SpoolerKindsTest, RawDataTypeFromTheDriverVersion)
{
    auto printers
        = std::make_shared<FakeWmiProvider>("Win32_Printer", std::vector<std::string> { "Caption", "DriverName" });
    printers->Add({ TWmiValue::Text("Office"), TWmiValue::Text("Generic PostScript Printer") });
    auto drivers = std::make_shared<FakeWmiProvider>("Win32_PrinterDriver", std::vector<std::string> { "Name" });
    drivers->Add({ TWmiValue::Text("Generic PostScript Printer,4,Linux") });
    WmiProviders().Register(printers);
    WmiProviders().Register(drivers);

    FakeSpoolApi::Printer odd = RawPrinter("Back\\slash \"Q\" it's");
    Spooler.AddPrinter(odd);
    P().Refresh();
    printers->Add({ TWmiValue::Text(odd.info.name), TWmiValue::Text("Label Driver") });
    drivers->Add({ TWmiValue::Text("Label Driver,4,Linux") });

    Kind(1, R"({"name":"Office","auto_detect_raw_mode_data_type":true})")->Print(Raw, P());
    Kind(1, R"({"name":"Office"})")->Print(Raw, P());
    Kind(1, R"({"name":"Label","auto_detect_raw_mode_data_type":true})")->Print(Raw, P());
    Kind(1, Json { { "name", odd.info.name }, { "auto_detect_raw_mode_data_type", true } }.dump())->Print(Raw, P());
    ASSERT_EQ(Spooler.Jobs().size(), 4u);
    EXPECT_EQ(Spooler.Jobs()[0].dataType, "XPS_PASS");
    EXPECT_EQ(Spooler.Jobs()[1].dataType, "RAW");
    EXPECT_EQ(Spooler.Jobs()[2].dataType, "RAW") << "no WMI entry for its driver: version 3";
    EXPECT_EQ(Spooler.Jobs()[3].dataType, "XPS_PASS") << "a name with a backslash and quotes is found";

    drivers->FailWith("WMI is down");
    EXPECT_EQ(PrintError(*Kind(1, R"({"name":"Office","auto_detect_raw_mode_data_type":true})"), Raw),
        "Error trying to get the printer driver version. Data:\r\n\r\nWMI is down");
}

TEST_F(SpoolerKindsTest, DefaultKindPrintsOnTheDefaultPrinter)
{
    P().SetPrinter("Office");
    auto kind = Kind(0, "{}");
    EXPECT_EQ(kind->Name(), "") << "no process-wide printer object here";
    kind->Copies = 2;
    kind->Print(Raw, P());
    EXPECT_EQ(kind->Name(), "Label");
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Label");
    EXPECT_EQ(Spooler.Jobs()[0].bytes, "ABC") << "raw copies come from the descriptor";
    EXPECT_EQ(P().Copies(), 2);
}

TEST_F(SpoolerKindsTest, UserSelectedPrintsOnTheChosenPrinterOrIsCancelled)
{
    ScriptedPrompter dialog;
    dialog.QueuePrinterChoice("Office");
    dialog.QueuePrinterChoice(std::nullopt);
    SetPrintDialog(&dialog);
    P().SetRawMode(true);
    auto kind = Kind(5, "{}");
    kind->Print(Raw, P());
    EXPECT_EQ(kind->Name(), "Office");
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Office");
    ASSERT_EQ(dialog.AskedSoFar().size(), 1u);
    EXPECT_EQ(dialog.AskedSoFar()[0].text, "Label") << "the selected printer is preselected";

    EXPECT_EQ(PrintError(*kind, Raw), "User has cancelled the operation.");
    SetPrintDialog(nullptr);
    EXPECT_EQ(PrintError(*kind, Raw), "User has cancelled the operation.") << "no dialog at all";
    EXPECT_EQ(Spooler.Jobs().size(), 1u);
}

TEST_F(SpoolerKindsTest, UserSelectedTakesTheDialogsSettingsAndTheFilesCopies)
{
    ScriptedPrompter dialog;
    const TPrintDialogChoice choice { .Printer = "office",
        .Copies = 5,
        .Collate = true,
        .Duplex = doDuplexShortEdge,
        .Paper = "A4",
        .Orientation = 1,
        .Tray = "Manual" };
    dialog.QueuePrinterChoice(choice);
    dialog.QueuePrinterChoice("Gone");
    SetPrintDialog(&dialog);
    auto kind = Kind(5, "{}");
    kind->Copies = 2;
    kind->Print(Document, P());
    EXPECT_EQ(kind->Name(), "Office");
    EXPECT_EQ(P().PaperSize().PaperName(), "A4");
    EXPECT_EQ(P().BinName(), "Manual");
    EXPECT_EQ(P().Orientation(), 1);
    EXPECT_EQ(P().GetDuplex(), doDuplexShortEdge);
    EXPECT_TRUE(P().Collate);
    EXPECT_EQ(P().Copies(), 2) << "the file's copies on top of the dialog's";
    EXPECT_EQ(Pages.Log().back(), "pages:1,2");

    // A printer the spooler does not list, also while nothing is selected.
    Make();
    EXPECT_EQ(PrintError(*kind, Raw), "Printer \"Gone\" doesn't exist.");
    EXPECT_TRUE(Spooler.Jobs().empty());
}

TEST_F(SpoolerKindsTest, NothingOfAnEarlierJobStaysOnAPrinterThatNamesNoDefaultTray)
{
    Spooler.PrinterNamed("Office").defaults.bin = "";
    Make();
    Kind(1, R"({"name":"Office","paper":"A4","tray":"Manual","duplex":2})")->Print(Document, P());
    EXPECT_EQ(Mode().defaultSource, BinId("manual"));
    P().SetOrientation(1); // as a landscape picture leaves it
    P().Collate = true;
    for (const char* json : { R"({"name":"Office","tray":""})", R"({"name":"Office"})" }) {
        Kind(1, json)->Print(Document, P());
        EXPECT_EQ(Mode().defaultSource, 0) << json << ": no tray, as the printer names none";
        EXPECT_EQ(P().PaperSize().PaperName(), "Letter") << json;
        EXPECT_EQ(P().Orientation(), 0) << json;
        EXPECT_EQ(Mode().duplex, 1) << json;
        EXPECT_FALSE(P().Collate) << json;
    }
}

TEST_F(SpoolerKindsTest, CopiesOutOfRangeAreRefusedBeforeAnythingIsSent)
{
    for (int type : { 0, 1, 5 }) {
        auto kind = Kind(type, R"({"name":"Label"})");
        kind->Copies = 10000;
        EXPECT_EQ(PrintError(*kind, Raw), "Invalid number of copies 10000: it must be from 1 to 9999") << type;
    }
    EXPECT_TRUE(Spooler.Jobs().empty());
}

} // namespace
