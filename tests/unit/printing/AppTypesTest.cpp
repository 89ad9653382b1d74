#include "printing/info/AppTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace pb;
using namespace std::chrono;

namespace {

// A date-time given as days since 1899-12-30 00:00 with the time of day as the fraction.
TDateTime FromDays(double daysSince1899)
{
    return local_days { year(1899) / December / 30 }
    + round<milliseconds>(duration<double, days::period>(daysSince1899));
}

// The expected texts below are broken into lines for reading; the writer's output has none.
std::string OneLine(std::string text)
{
    std::erase(text, '\n');
    return text;
}

} // namespace

TEST(PrintJobStatusJson, FreshStatusIsFifteenNullsInTheirOrder)
{
    TPrintJobStatus status;
    const char* expected
        = R"({"id":null,"state":null,"state-description":null,"completed-pages":null,"date-completed":null,)"
          R"("date-creation":null,"date-processing":null,"name":null,"printer":null,"total-pages":null,)"
          R"("user":null,"paper":null,"priority":null,"total-bytes":null,"printed-bytes":null})";
    EXPECT_EQ(DumpJson(PrintJobStatusToJSON(status)), expected);
    // The change word is internal: set alone, the status still writes fifteen nulls.
    status.ChangeFlags.SetValue(0x100);
    EXPECT_EQ(DumpJson(PrintJobStatusToJSON(status)), expected);
}

TEST(PrintJobStatusJson, FilledStatusKeepsTypesAndOrder)
{
    TPrintJobStatus status;
    status.Id.SetValue(4294967295u);
    status.Name.SetValue("");
    status.Paper.SetValue("A4");
    status.Priority.SetValue(1);
    status.State.SetValue(4224);
    status.StateDescription.SetValue("PRINTED,COMPLETE");
    status.DateCreation.SetValue(FromDays(0));
    status.DateCompleted.SetValue(FromDays(45000.5));
    status.TotalPages.SetValue(3);
    status.CompletedPages.SetValue(0);
    status.Printer.SetValue("Bürö \"2\"");
    status.User.SetValue("anna");
    status.TotalBytes.SetValue(70000);
    status.PrintedBytes.SetValue(0);
    status.ChangeFlags.SetValue(0xff00);
    EXPECT_EQ(DumpJson(PrintJobStatusToJSON(status)),
        R"({"id":4294967295,"state":4224,"state-description":"PRINTED,COMPLETE","completed-pages":0,)"
        R"("date-completed":"2023-03-15T12:00:00.000Z","date-creation":"1899-12-30T00:00:00.000Z",)"
        R"("date-processing":null,"name":"","printer":"Bürö \"2\"","total-pages":3,"user":"anna",)"
        R"("paper":"A4","priority":1,"total-bytes":70000,"printed-bytes":0})");
}

TEST(ExtendedInfoPrinterJson, FreshPrinterIs71NullsAnd14EmptyArrays)
{
    const TExtendedInfoPrinter printer;
    const Json json = ExtendedInfoPrinterToJSON(printer);
    EXPECT_EQ(DumpJson(json), OneLine(R"(
{"Attributes":null,"Availability":null,"AvailableJobSheets":[],"AveragePagesPerMinute":null,"Capabilities":[],
"CapabilityDescriptions":[],"Caption":null,"CharSetsSupported":[],"Comment":null,"ConfigManagerErrorCode":null,
"ConfigManagerUserConfig":null,"CreationClassName":null,"CurrentCapabilities":[],"CurrentCharSet":null,"CurrentLanguage":null,
"CurrentMimeType":null,"CurrentNaturalLanguage":null,"CurrentPaperType":null,"IsDefault":null,"DefaultCapabilities":[],
"DefaultCopies":null,"DefaultLanguage":null,"DefaultMimeType":null,"DefaultNumberUp":null,"DefaultPaperType":null,
"DefaultPriority":null,"Description":null,"DetectedErrorState":null,"DeviceID":null,"Direct":null,
"DoCompleteFirst":null,"DriverName":null,"EnableBIDI":null,"EnableDevQueryPrint":null,"ErrorCleared":null,
"ErrorDescription":null,"ErrorInformation":[],"ExtendedDetectedErrorState":null,"ExtendedPrinterStatus":null,"Hidden":null,
"HorizontalResolution":null,"InstallDate":null,"JobCountSinceLastReset":null,"KeepPrintedJobs":null,"LanguagesSupported":[],
"LastErrorCode":null,"Local":null,"Location":null,"MarkingTechnology":null,"MaxCopies":null,
"MaxNumberUp":null,"MaxSizeSupported":null,"MimeTypesSupported":[],"Name":null,"NaturalLanguagesSupported":[],
"Network":null,"PaperSizesSupported":[],"PaperTypesAvailable":[],"Parameters":null,"PNPDeviceID":null,
"PortName":null,"PowerManagementCapabilities":[],"PowerManagementSupported":null,"PrinterPaperNames":[],"PrinterState":null,
"PrinterStatus":null,"PrintJobDataType":null,"PrintProcessor":null,"Priority":null,"Queued":null,
"RawOnly":null,"SeparatorFile":null,"ServerName":null,"Shared":null,"ShareName":null,
"SpoolEnabled":null,"StartTime":null,"Status":null,"StatusInfo":null,"SystemCreationClassName":null,
"SystemName":null,"TimeOfLastReset":null,"UntilTime":null,"VerticalResolution":null,"WorkOffline":null})"));
    ASSERT_EQ(json.size(), 85u);
    EXPECT_EQ(std::count(json.begin(), json.end(), Json(nullptr)), 71);
    EXPECT_EQ(std::count(json.begin(), json.end(), Json::array()), 14);
    EXPECT_EQ(std::next(json.items().begin(), 18).key(), "IsDefault");
}

TEST(ExtendedInfoPrinterJson, FilledPrinterSkipsAbsentElements)
{
    TExtendedInfoPrinter printer;
    printer.Attributes.SetValue(4294967295u);
    printer.Availability.SetValue(65535);
    printer.AvailableJobSheets = { TNullable<std::string>("none"), TNullable<std::string>("standard") };
    printer.Capabilities = { TNullable<uint16_t>(2), TNullable<uint16_t>(4) };
    printer.Caption.SetValue("Office \"A\"");
    printer.Comment.SetValue("");
    printer.Default.SetValue(false);
    printer.Local.SetValue(true);
    printer.InstallDate.SetValue(FromDays(0));
    printer.StartTime.SetValue(FromDays(45000.5));
    printer.PrinterPaperNames = { TNullable<std::string>("A4"), {}, TNullable<std::string>("Letter") };
    printer.PaperSizesSupported = { TNullable<uint16_t>(9), {}, TNullable<uint16_t>(0) };
    printer.Name.SetValue("Bürö \\ 2");
    printer.WorkOffline.SetValue(false);
    EXPECT_EQ(DumpJson(ExtendedInfoPrinterToJSON(printer)), OneLine(R"(
{"Attributes":4294967295,"Availability":65535,"AvailableJobSheets":["none","standard"],"AveragePagesPerMinute":null,"Capabilities":[2,4],
"CapabilityDescriptions":[],"Caption":"Office \"A\"","CharSetsSupported":[],"Comment":"","ConfigManagerErrorCode":null,
"ConfigManagerUserConfig":null,"CreationClassName":null,"CurrentCapabilities":[],"CurrentCharSet":null,"CurrentLanguage":null,
"CurrentMimeType":null,"CurrentNaturalLanguage":null,"CurrentPaperType":null,"IsDefault":false,"DefaultCapabilities":[],
"DefaultCopies":null,"DefaultLanguage":null,"DefaultMimeType":null,"DefaultNumberUp":null,"DefaultPaperType":null,
"DefaultPriority":null,"Description":null,"DetectedErrorState":null,"DeviceID":null,"Direct":null,
"DoCompleteFirst":null,"DriverName":null,"EnableBIDI":null,"EnableDevQueryPrint":null,"ErrorCleared":null,
"ErrorDescription":null,"ErrorInformation":[],"ExtendedDetectedErrorState":null,"ExtendedPrinterStatus":null,"Hidden":null,
"HorizontalResolution":null,"InstallDate":"1899-12-30T00:00:00.000Z","JobCountSinceLastReset":null,"KeepPrintedJobs":null,"LanguagesSupported":[],
"LastErrorCode":null,"Local":true,"Location":null,"MarkingTechnology":null,"MaxCopies":null,
"MaxNumberUp":null,"MaxSizeSupported":null,"MimeTypesSupported":[],"Name":"Bürö \\ 2","NaturalLanguagesSupported":[],
"Network":null,"PaperSizesSupported":[9,0],"PaperTypesAvailable":[],"Parameters":null,"PNPDeviceID":null,
"PortName":null,"PowerManagementCapabilities":[],"PowerManagementSupported":null,"PrinterPaperNames":["A4","Letter"],"PrinterState":null,
"PrinterStatus":null,"PrintJobDataType":null,"PrintProcessor":null,"Priority":null,"Queued":null,
"RawOnly":null,"SeparatorFile":null,"ServerName":null,"Shared":null,"ShareName":null,
"SpoolEnabled":null,"StartTime":"2023-03-15T12:00:00.000Z","Status":null,"StatusInfo":null,"SystemCreationClassName":null,
"SystemName":null,"TimeOfLastReset":null,"UntilTime":null,"VerticalResolution":null,"WorkOffline":false})"));
}
