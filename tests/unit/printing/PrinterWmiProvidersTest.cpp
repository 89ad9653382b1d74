#include "printing/info/PrinterWmiProviders.h"

#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrinterSnapshot.h"
#include "wmi/WmiQuery.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pb;

namespace {

/// A driver queue with most attributes CUPS reports.
TSpoolPrinterSnapshot Filled(const std::string& name)
{
    TSpoolPrinterSnapshot p;
    p.name = name;
    p.info = "Office printer";
    p.location = "Room 1";
    p.makeAndModel = "Generic PostScript Printer";
    p.deviceUri = "socket://127.0.0.1:9100";
    p.state = 3;
    p.stateReasons = { "none" };
    p.type = 0x8 | 0x10 | 0x40; // colour, duplex, copies
    p.xdpi = 600;
    p.ydpi = 300;
    p.jobSheetsSupported = { "none", "standard" };
    p.jobSheetsDefault = { "none", "none" };
    p.queuedJobCount = 2;
    p.copiesDefault = 1;
    p.numberUpDefault = 1;
    p.jobPriorityDefault = 50;
    p.maxCopies = 9999;
    p.maxNumberUp = 16;
    p.documentFormatDefault = "application/octet-stream";
    p.documentFormatSupported = { "application/pdf", "application/postscript" };
    p.paperNames = { "Letter", "A4" };
    return p;
}

class PrinterWmiProvidersTest : public ::testing::Test {
protected:
    PrinterWmiProvidersTest() { RegisterPrinterWmiProviders(Providers, Source); }

    /// The rows of the query as text: lines joined by ";", rows by "|".
    std::string Rows(
        const std::string& className, const std::vector<std::string>& names, const std::string& condition = "")
    {
        std::string text;
        for (const TWmiRow& row : QueryWmi(Providers, className, names, condition)) {
            if (!text.empty())
                text += "|";
            std::string line;
            for (const std::string& l : row.Lines())
                line += (line.empty() ? "" : ";") + l;
            text += line;
        }
        return text;
    }

    FakePrinterInfoSource Source;
    TWmiProviders Providers;
};

/// The row text QueryWmi gives a JSON member of the record.
std::string TextOf(const Json& value)
{
    if (value.is_null())
        return "<null>";
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array()) {
        std::string text = "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            text += (i ? "," : "") + TextOf(value[i]);
        return text + "]";
    }
    return value.dump();
}

} // namespace

TEST_F(PrinterWmiProvidersTest, EveryPropertyCarriesItsOwnRecordField)
{
    // Walking the one field list must pair each property with its own field: compare every
    // property's text with the record's JSON member under that field's key.
    TSpoolPrinterSnapshot p = Filled("P1");
    p.shared = true;
    p.stateReasons = { "media-empty-error" };
    p.stateMessage = "Out of paper";
    Source.SetPrinters({ p });
    Source.SetDefault("p1");
    const std::vector<TWmiRow> rows = QueryWmi(Providers, "Win32_Printer", { "*" }, "");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].Lines().size(), std::size(kPrinterFields));
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const Json json = ExtendedInfoPrinterToJSON(PrinterRecordOf(p, true, host));
    for (const TPrinterField& field : kPrinterFields)
        EXPECT_EQ(rows[0].Value(field.name), TextOf(json.at(std::string(field.key)))) << field.name;
}

TEST_F(PrinterWmiProvidersTest, PropertiesFollowTheCupsAttributes)
{
    TSpoolPrinterSnapshot remote = Filled("Remote1");
    remote.type = 0x2 | 0x40000 | 0x20; // remote, fax, stapling
    remote.deviceUri = "ipp://print.example:631/printers/q";
    remote.state = 5;
    remote.stateReasons = { "paused", "offline-report" };
    remote.makeAndModel = "Local Raw Printer";
    remote.shared = true;
    Source.SetPrinters({ Filled("Local1"), remote });
    Source.SetDefault("Local1");
    const std::vector<std::string> names = { "Attributes", "Default", "Local", "Network", "WorkOffline", "RawOnly",
        "Capabilities", "CapabilityDescriptions", "ServerName", "ShareName", "PrinterStatus", "ExtendedPrinterStatus",
        "DetectedErrorState", "PrinterState" };
    EXPECT_EQ(Rows("Win32_Printer", names, "Name = 'Local1'"),
        "Attributes=68;Default=True;Local=True;Network=False;WorkOffline=False;RawOnly=False;Capabilities=[2,3,4];"
        "CapabilityDescriptions=[Color,Duplex,Copies];ServerName=<null>;ShareName=<null>;PrinterStatus=3;"
        "ExtendedPrinterStatus=3;DetectedErrorState=0;PrinterState=0");
    // network 0x10, shared 0x8, offline 0x400, raw 0x1000, fax 0x4000
    EXPECT_EQ(Rows("Win32_Printer", names, "Name = 'Remote1'"),
        "Attributes=21528;Default=False;Local=False;Network=True;WorkOffline=True;RawOnly=True;Capabilities=[6];"
        "CapabilityDescriptions=[Stapling];ServerName=print.example;ShareName=Remote1;PrinterStatus=7;"
        "ExtendedPrinterStatus=7;DetectedErrorState=9;PrinterState=129");
    EXPECT_EQ(Rows("Win32_Printer",
                  { "SeparatorFile", "AvailableJobSheets", "HorizontalResolution", "VerticalResolution", "MaxCopies",
                      "PrinterPaperNames", "DefaultMimeType", "PrintJobDataType", "ErrorDescription", "Availability",
                      "InstallDate", "CharSetsSupported", "SpoolEnabled" },
                  "Name = 'Local1'"),
        "SeparatorFile=;AvailableJobSheets=[none,standard];HorizontalResolution=600;VerticalResolution=300;"
        "MaxCopies=9999;PrinterPaperNames=[Letter,A4];DefaultMimeType=application/octet-stream;"
        "PrintJobDataType=application/octet-stream;ErrorDescription=<null>;Availability=<null>;InstallDate=<null>;"
        "CharSetsSupported=[];SpoolEnabled=True");
}

TEST_F(PrinterWmiProvidersTest, PortsNeverCarryCredentials)
{
    TSpoolPrinterSnapshot p = Filled("Secure");
    p.deviceUri = "ipps://bob:s3cret@print.example:443/ipp/print";
    p.type = 0x2;
    Source.SetPrinters({ p });
    EXPECT_EQ(Rows("Win32_Printer", { "PortName", "ServerName" }),
        "PortName=ipps://print.example:443/ipp/print;ServerName=print.example");
    for (const TWmiRow& row : QueryWmi(Providers, "Win32_Printer", { "*" }, ""))
        for (const std::string& line : row.Lines())
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(PrinterWmiProvidersTest, DefaultIsTheUsersDefaultOnly)
{
    Source.SetPrinters({ Filled("A"), Filled("B"), Filled("C") });
    Source.SetDefault("b");
    EXPECT_EQ(Rows("Win32_Printer", { "Caption", "Default" }),
        "Caption=A;Default=False|Caption=B;Default=True|Caption=C;Default=False");
    Source.SetDefault("");
    EXPECT_EQ(Rows("Win32_Printer", { "Caption" }, "Default = TRUE"), "");
}

TEST_F(PrinterWmiProvidersTest, DriversAreListedOncePerMakeAndModelWithVersionThree)
{
    TSpoolPrinterSnapshot raw = Filled("Raw");
    raw.makeAndModel = "Local Raw Printer";
    TSpoolPrinterSnapshot none = Filled("None");
    none.makeAndModel.clear();
    Source.SetPrinters({ Filled("A"), raw, Filled("B"), none });
    EXPECT_EQ(Rows("Win32_PrinterDriver", { "Name", "Version" }),
        "Name=Generic PostScript Printer,3,Linux;Version=3|Name=Local Raw Printer,3,Linux;Version=3");
}

TEST_F(PrinterWmiProvidersTest, JobsComeInAscendingIdOrderWithTheirStatusWords)
{
    TSpoolJobSnapshot done;
    done.id = 12;
    done.printer = "A";
    done.name = "report.pdf";
    done.user = "alice";
    done.state = 9;
    done.kOctets = 2;
    done.timeCreated = 1678881600; // 2023-03-15 12:00:00 UTC
    TSpoolJobSnapshot stopped;
    stopped.id = 7;
    stopped.printer = "A";
    stopped.name = "label";
    stopped.state = 6;
    TSpoolPrinterSnapshot a = Filled("A");
    a.stateReasons = { "media-empty-error" };
    Source.SetPrinters({ a });
    Source.SetJobs({ done, stopped });
    EXPECT_EQ(Rows("Win32_PrintJob",
                  { "JobId", "Name", "Document", "Owner", "Status", "StatusMask", "Size", "TimeSubmitted" }),
        "JobId=7;Name=label;Document=label;Owner=;Status=PAUSED,ERROR,PAPEROUT;StatusMask=67;Size=<null>;TimeSubmitted="
        "<null>|"
        "JobId=12;Name=report.pdf;Document=report.pdf;Owner=alice;Status=PRINTED,COMPLETE;StatusMask=4224;Size=2048;"
        "TimeSubmitted=2023-03-15T12:00:00.000Z");
    EXPECT_EQ(Rows("Win32_PrintJob", { "JobId" }, "Name LIKE '%report%'"), "JobId=12");
}

TEST_F(PrinterWmiProvidersTest, PaperNamesAreReadOnlyForAQueryThatReadsThem)
{
    // They cost the spooler a request per printer.
    Source.SetPrinters({ Filled("P1"), Filled("P2") });
    const struct {
        std::vector<std::string> names;
        std::string condition, rows;
        int requests;
    } cases[] = {
        { { "Caption" }, "", "Caption=P1|Caption=P2", 2 },
        { { "DriverName" }, "Caption = 'p2'", "DriverName=Generic PostScript Printer", 2 },
        { { "PrinterPaperNames" }, "Caption = 'P1'", "PrinterPaperNames=[Letter,A4]", 4 },
        // A property the condition compares is read too (an array never matches).
        { { "Caption" }, "PrinterPaperNames LIKE '%'", "", 4 },
    };
    for (const auto& c : cases) {
        Source.ClearCalls();
        EXPECT_EQ(Rows("Win32_Printer", c.names, c.condition), c.rows) << c.condition;
        // The printers at once and the default printer, and one per printer for the papers.
        EXPECT_EQ(Source.Requests(), c.requests) << c.names.front() << " " << c.condition;
    }
}

TEST_F(PrinterWmiProvidersTest, SourceFailuresReachTheCaller)
{
    Source.FailWith("Unable to connect to the print server");
    for (const char* className : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" }) {
        try {
            QueryWmi(Providers, className, { "Name" }, "");
            ADD_FAILURE() << className;
        } catch (const SpoolError& e) {
            EXPECT_STREQ(e.what(), "Unable to connect to the print server");
        }
    }
}

TEST(PrinterSnapshotTest, UriRules)
{
    struct Case {
        const char* uri;
        const char* stripped;
        const char* host;
    } cases[] = {
        { "ipp://bob:secret@h.example/printers/q", "ipp://h.example/printers/q", "h.example" },
        { "socket://127.0.0.1:9100", "socket://127.0.0.1:9100", "127.0.0.1" },
        { "ipp://u@[fe80::1]:631/ipp", "ipp://[fe80::1]:631/ipp", "fe80::1" },
        { "usb://Maker/Model?serial=1@2", "usb://Maker/Model?serial=1@2", "Maker" },
        { "file:/dev/null", "file:/dev/null", "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripUriUserInfo(c.uri), c.stripped) << c.uri;
        EXPECT_EQ(UriHost(c.uri), c.host) << c.uri;
    }
}
