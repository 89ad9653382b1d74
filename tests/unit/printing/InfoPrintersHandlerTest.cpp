#include "printing/info/InfoPrintersHandler.h"

#include "FakePrinters.h"
#include "FakeWmiProvider.h"
#include "QtDispatcherFixture.h"
#include "core/HostInfo.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/info/PrintersWatcher.h"
#include "printing/printer/PrinterInfo.h"
#include "wmi/WmiProvider.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

using V = TWmiValue;

/// A converter's result as the JSON member the record writer makes of it (null, a value, an
/// array of the present elements), or "raises".
template <typename Result>
std::string Written(const std::function<Result()>& convert, void (*add)(Json&, std::string_view, const Result&))
{
    try {
        Json object = Json::object();
        add(object, "v", convert());
        return DumpJson(object["v"]);
    } catch (const std::exception&) {
        return "raises";
    }
}

struct ConverterCase {
    const char* converter;
    V value;
    const char* expected;
};

std::string Convert(const ConverterCase& c)
{
    const std::string name = c.converter;
    const V& v = c.value;
    if (name == "Word")
        return Written<TNullable<uint16_t>>([&] { return VarToNullableWord(v); }, AddNullableWord);
    if (name == "LongWord")
        return Written<TNullable<uint32_t>>([&] { return VarToNullableLongWord(v); }, AddNullableLongWord);
    if (name == "String")
        return Written<TNullable<std::string>>([&] { return VarToNullableString(v); }, AddNullableString);
    if (name == "Boolean")
        return Written<TNullable<bool>>([&] { return VarToNullableBoolean(v); }, AddNullableBoolean);
    if (name == "DateTime")
        return Written<TNullable<TDateTime>>([&] { return VarToNullableDateTime(v); }, AddNullableDateTime);
    if (name == "UInt16Array")
        return Written<TNullableUInt16Array>([&] { return VarToNullableUInt16Array(v); }, AddNullableUInt16Array);
    if (name == "StringArray")
        return Written<TNullableStringArray>([&] { return VarToNullableStringArray(v); }, AddNullableStringArray);
    return "no such converter";
}

TEST(WmiConvertersTest, TableOverWmiTextsAndNativeValues)
{
    const ConverterCase cases[] = {
        { "Word", V::Null(), "null" },
        { "Word", V::Unsigned(65535), "65535" },
        { "Word", V::Signed(12), "12" },
        { "Word", V::Text("12"), "12" },
        { "Word", V::Unsigned(65536), "raises" },
        { "Word", V::Signed(-1), "null" }, // negative for an unsigned field: absent
        { "Word", V::Text("-3"), "null" },
        { "Word", V::Text("twelve"), "raises" },
        { "Word", V::Boolean(true), "raises" },
        { "LongWord", V::Unsigned(4294967295u), "4294967295" },
        { "LongWord", V::Unsigned(4294967296u), "raises" },
        { "LongWord", V::Text("600"), "600" },
        { "LongWord", V::Signed(-2147483648LL), "null" },
        { "LongWord", V::Array({ V::Unsigned(1) }), "raises" },
        { "String", V::Null(), "null" },
        { "String", V::Text("socket://host:9100"), "\"socket://host:9100\"" },
        { "String", V::Text(""), "\"\"" },
        { "String", V::Boolean(false), "\"False\"" },
        { "String", V::Unsigned(3), "\"3\"" },
        { "String", V::Array({}), "raises" },
        { "Boolean", V::Null(), "null" },
        { "Boolean", V::Boolean(true), "true" },
        { "Boolean", V::Text("False"), "false" },
        { "Boolean", V::Text("TRUE"), "true" },
        { "Boolean", V::Unsigned(0), "false" },
        { "Boolean", V::Signed(-1), "true" },
        { "Boolean", V::Text("yes"), "raises" },
        { "DateTime", V::Null(), "null" },
        // 15 January 2020, 10:30:00, microseconds 0, offset +060: the offset is ignored.
        { "DateTime", V::Text("20200115103000.000000+060"), "\"2020-01-15T10:30:00.000Z\"" },
        { "DateTime", V::Text("19991231235959"), "\"1999-12-31T23:59:59.000Z\"" },
        // A time of day without a date leaves the field absent instead of failing the request.
        { "DateTime", V::Text("********103000.000000+060"), "null" },
        { "DateTime", V::Text("20200230103000.000000+000"), "null" }, // no 30 February
        { "DateTime", V::Text("2020011510"), "null" },
        { "DateTime", V::Text("2020-01-15T10:30:00.000Z"), "null" },
        { "DateTime", V::Unsigned(20200115), "null" },
        { "UInt16Array", V::Null(), "[]" },
        { "UInt16Array", V::Array({}), "[]" },
        { "UInt16Array", V::Array({ V::Unsigned(9) }), "[9]" },
        { "UInt16Array", V::Array({ V::Unsigned(2), V::Null(), V::Text("3"), V::Signed(-4) }), "[2,3]" },
        { "UInt16Array", V::Array({ V::Unsigned(70000) }), "raises" },
        { "UInt16Array", V::Unsigned(9), "raises" },
        { "StringArray", V::Null(), "[]" },
        { "StringArray", V::Array({}), "[]" },
        { "StringArray", V::Array({ V::Text("A4"), V::Null() }), "[\"A4\"]" },
        { "StringArray", V::Array({ V::Null(), V::Text("none"), V::Text("standard") }), "[\"none\",\"standard\"]" },
        { "StringArray", V::Text("A4"), "raises" },
    };
    for (const ConverterCase& c : cases)
        EXPECT_EQ(Convert(c), c.expected) << c.converter << " of " << WmiValueToText(c.value);
}

TEST(WmiConvertersTest, NullElementsStayAsAbsentEntries)
{
    // The writer leaves absent elements out; the list itself keeps them in place.
    const TNullableUInt16Array numbers = VarToNullableUInt16Array(V::Array({ V::Null(), V::Unsigned(5) }));
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_FALSE(numbers[0].HasValue());
    EXPECT_EQ(numbers[1].GetValue(), 5);
}

/// A record with every field present, each a value of its own.
TExtendedInfoPrinter EveryFieldSet()
{
    TExtendedInfoPrinter printer;
    int n = 0;
    ForEachPrinterField(printer, [&](const TPrinterField& field, auto& member) {
        ++n;
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, TNullable<uint32_t>>)
            member.SetValue(70000u + static_cast<uint32_t>(n));
        else if constexpr (std::is_same_v<T, TNullable<uint16_t>>)
            member.SetValue(static_cast<uint16_t>(n));
        else if constexpr (std::is_same_v<T, TNullable<std::string>>)
            member.SetValue(std::string(field.name) + " text");
        else if constexpr (std::is_same_v<T, TNullable<bool>>)
            member.SetValue(n % 2 == 0);
        else if constexpr (std::is_same_v<T, TNullable<TDateTime>>)
            member.SetValue(
                TDateTime(std::chrono::local_days(std::chrono::year(2020) / 1 / n)) + std::chrono::hours(10));
        else if constexpr (std::is_same_v<T, TNullableStringArray>)
            member = { TNullable<std::string>(std::string(field.name)), TNullable<std::string>() };
        else
            member = { TNullable<uint16_t>(static_cast<uint16_t>(n)), TNullable<uint16_t>(), TNullable<uint16_t>(1) };
    });
    return printer;
}

std::vector<std::string> FieldNames()
{
    std::vector<std::string> names;
    for (const TPrinterField& field : kPrinterFields)
        names.emplace_back(field.name);
    return names;
}

TEST(WmiConvertersTest, EveryFieldComesBackFromThePropertyOfItsName)
{
    // Through the WMI printer class's own values and back: each field must land in itself.
    TExtendedInfoPrinter printer = EveryFieldSet();
    const std::vector<TWmiValue> values = PrinterRecordToWmiValues(printer);
    const TExtendedInfoPrinter back = WmiObjectToPrinterRecord(FieldNames(), values);
    printer.Status.Clear(); // not read from WMI at this level
    const Json expected = ExtendedInfoPrinterToJSON(printer);
    const Json actual = ExtendedInfoPrinterToJSON(back);
    ASSERT_EQ(actual.size(), 85u);
    for (const TPrinterField& field : kPrinterFields) {
        const std::string key(field.key);
        EXPECT_EQ(actual.at(key), expected.at(key)) << key;
    }
    EXPECT_TRUE(actual.at("Status").is_null());

    // The order of the class's properties does not matter, their letter case neither.
    std::vector<std::string> names = FieldNames();
    std::vector<TWmiValue> reversed(values.rbegin(), values.rend());
    std::reverse(names.begin(), names.end());
    for (std::string& name : names)
        name = LowerAscii(name);
    EXPECT_EQ(ExtendedInfoPrinterToJSON(WmiObjectToPrinterRecord(names, reversed)), actual);

    names.pop_back(); // "attributes" is gone
    reversed.pop_back();
    EXPECT_THROW(WmiObjectToPrinterRecord(names, reversed), std::runtime_error);
}

// ---- the handler over a fake spooler and a scripted WMI printer class ----------------------------

class InfoPrintersHandlerTest : public QtDispatcherFixture {
protected:
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        for (const char* name : { "P1", "Q\"uote", "\\\\srv\\name", "Gone" })
            Spooler.AddPrinter(DriverPrinter(name));
        Spooler.SetDefaultPrinter("P1");
        InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler));
        Wmi = std::make_shared<FakeWmiProvider>("Win32_Printer",
            std::vector<std::string> {
                "Caption", "Default", "EnableBIDI", "WorkOffline", "PortName", "Local", "Network", "Shared" });
        // "Gone" is installed on the printer object but WMI no longer knows it. Network says
        // the same as Local on purpose: pages get the negation of Local.
        for (const char* name : { "P1", "Q\"uote", "\\\\srv\\name" })
            Wmi->Add({ V::Text(name), V::Boolean(std::string(name) == "P1"), V::Boolean(false), V::Boolean(false),
                V::Text("socket://127.0.0.1:9100"), V::Boolean(true), V::Boolean(true), V::Boolean(false) });
        WmiProviders().Register(Wmi);
        // The spooler's descriptions of the same printers, for their capabilities.
        std::vector<TSpoolPrinterSnapshot> printers;
        for (const char* name : { "P1", "Q\"uote", "\\\\srv\\name" }) {
            printers.emplace_back();
            printers.back().name = name;
        }
        Descriptions.SetPrinters(printers);
        m_previousSource = SetPrinterInfoSource(&Descriptions);
    }
    void TearDown() override
    {
        for (const char* name : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" })
            WmiProviders().Unregister(name);
        SetPrinterInfoSource(m_previousSource);
        FreePrinter();
        QtDispatcherFixture::TearDown();
    }

    FakeSpoolApi Spooler;
    std::shared_ptr<FakeWmiProvider> Wmi;
    /// The printer information source: the printers' capabilities, and the printer classes for
    /// tests that register them.
    FakePrinterInfoSource Descriptions;

private:
    PrinterInfoSource* m_previousSource = nullptr;
};

TEST_F(InfoPrintersHandlerTest, APrinterWmiDoesNotKnowIsReportedAndTheOthersStillCome)
{
    page->Send("c", "printers_complete_list", Json::object());
    const std::vector<Json> data = page->Data();
    ASSERT_EQ(data.size(), 1u);
    const Json& result = data[0]["result"];
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0]["name"], "P1");
    EXPECT_EQ(result[1]["name"], "Q\"uote") << "the quote is escaped in the condition";
    EXPECT_EQ(result[2]["name"], "\\\\srv\\name") << "the backslashes are doubled in the condition";
    for (const Json& summary : result) {
        EXPECT_EQ(summary["isLocal"], true);
        EXPECT_EQ(summary["isNetwork"], false) << "the negation of Local, whatever Network says";
        EXPECT_EQ(summary["icon"], "");
    }
    EXPECT_THAT(page->Errors(),
        ::testing::ElementsAre(::testing::StartsWith("Error trying to get the info for printer `Gone`. Data: ")));
    EXPECT_TRUE(page->HasLast());
}

TEST_F(InfoPrintersHandlerTest, AFailingWmiEndsTheWalkButTheReplyStillComes)
{
    Wmi->FailWith("WMI is gone");
    page->Send("n", "printers_complete_list", Json { { "printer_name", "P1" } });
    EXPECT_THAT(page->Errors(), ::testing::ElementsAre("Error trying to get the printers info. Data: WMI is gone"));
    ASSERT_EQ(page->Data().size(), 1u);
    EXPECT_EQ(page->Data()[0], Json({ { "result", Json::object() } }));
    EXPECT_TRUE(page->HasLast());
}

TEST_F(InfoPrintersHandlerTest, ListingPutsTheSelectionBack)
{
    Printer->SetPrinter("Gone");
    Printer->SetCopies(3);
    page->Send("c", "printers_complete_list", Json::object());
    ASSERT_EQ(page->Data().size(), 1u);
    EXPECT_EQ(Printer->PrinterName(), "Gone");
    EXPECT_EQ(Printer->Copies(), 3);
}

TEST_F(InfoPrintersHandlerTest, RequestKeysAsThePageSendsThem)
{
    struct Case {
        Json data;
        const char* expected; ///< the data reply, or the error text
    };
    const Case cases[] = {
        { Json { { "detail_level", "0" }, { "printer_name", "NoSuch" } }, R"({"result":{}})" },
        { Json { { "detail_level", 7 }, { "printer_name", "NoSuch" } }, R"({"result":{}})" },
        { Json { { "detail_level", -1 }, { "printer_name", "NoSuch" } }, R"({"result":{}})" },
        { Json { { "detail_level", "x" } }, "'x' is not a valid integer value" },
        { Json { { "detail_level", 0.5 } }, "'0.5' is not a valid integer value" },
        { Json { { "printer_icon", "big" } }, "'big' is not a valid integer value" },
    };
    for (const Case& c : cases) {
        page->connection.Clear();
        page->Send("k", "printers_complete_list", c.data);
        const std::vector<Json> data = page->Data();
        const std::vector<std::string> errors = page->Errors();
        if (std::string(c.expected).starts_with("{")) {
            ASSERT_EQ(data.size(), 1u) << c.data.dump();
            EXPECT_EQ(DumpJson(data[0]), c.expected) << c.data.dump();
            EXPECT_TRUE(errors.empty()) << c.data.dump();
        } else {
            EXPECT_TRUE(data.empty()) << c.data.dump();
            EXPECT_THAT(errors, ::testing::ElementsAre(c.expected)) << c.data.dump();
        }
        EXPECT_TRUE(page->HasLast()) << c.data.dump();
        EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
    }
}

TEST_F(InfoPrintersHandlerTest, PortsNeverCarryCredentialsAtEitherLevel)
{
    // The printer class over the spooler's descriptions, as the program has it.
    TSpoolPrinterSnapshot p1;
    p1.name = "P1";
    p1.deviceUri = "ipp://alice:s3cret@print.example:631/printers/p1";
    Descriptions.SetPrinters({ p1 });
    WmiProviders().Register(std::make_shared<TWin32PrinterProvider>(Descriptions));

    page->Send("f", "printers_complete_list", Json { { "detail_level", 1 }, { "printer_name", "P1" } });
    page->Send("s", "printers_complete_list", Json { { "printer_name", "P1" } });
    const std::vector<Json> data = page->Data();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]["result"]["PortName"], "ipp://print.example:631/printers/p1");
    EXPECT_EQ(data[1]["result"]["port"], "ipp://print.example:631/printers/p1");
    for (const std::string& text : page->connection.Texts())
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(InfoPrintersHandlerTest, ASummaryDescribesThePrinterAsThePrinterObjectWouldOnceSelected)
{
    Descriptions.SetCapabilities("P1", { { "Letter", "A4" }, { "Automatic", "Manual" }, 1200, 0, true });
    Descriptions.SetCapabilities("\\\\srv\\name", { { "A5" }, {}, 300, 300, false });
    // As a raw job leaves the printer object: the summaries still give each printer's own
    // resolution, not the raw mode's 72.
    Printer->SetRawMode(true);
    page->Send("c", "printers_complete_list", Json::object());
    ASSERT_EQ(page->Data().size(), 1u);
    const Json result = page->Data()[0]["result"];
    ASSERT_EQ(result.size(), 3u);
    const char* const expected[] = {
        R"({"name":"P1","default":true,"XDPI":600,"YDPI":300,"isLocal":true,"isNetwork":false,"isShared":false,)"
        R"("connected":true,"BIDIEnabled":false,"trays":["Automatic","Manual"],"papers":["Letter","A4"],)"
        R"("port":"socket://127.0.0.1:9100","duplex":true,"icon":""})",
        // Without papers of its own (a raw queue): the printer object's standard papers.
        R"({"name":"Q\"uote","default":false,"XDPI":300,"YDPI":300,"isLocal":true,"isNetwork":false,)"
        R"("isShared":false,"connected":true,"BIDIEnabled":false,"trays":[],"papers":["Letter","A4","Legal"],)"
        R"("port":"socket://127.0.0.1:9100","duplex":false,"icon":""})",
        R"({"name":"\\\\srv\\name","default":false,"XDPI":300,"YDPI":300,"isLocal":true,"isNetwork":false,)"
        R"("isShared":false,"connected":true,"BIDIEnabled":false,"trays":[],"papers":["A5"],)"
        R"("port":"socket://127.0.0.1:9100","duplex":false,"icon":""})",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(DumpJson(result[i]), expected[i]);
}

TEST_F(InfoPrintersHandlerTest, APrinterThatCannotBeDescribedEndsTheWalk)
{
    // Known to WMI: once unknown to the printer object, once without capabilities.
    Wmi->Add({ V::Text("Elsewhere"), V::Boolean(false), V::Boolean(false), V::Boolean(false), V::Text("lpd://h/q"),
        V::Boolean(true), V::Boolean(false), V::Boolean(false) });
    Wmi->Add({ V::Text("Gone"), V::Boolean(false), V::Boolean(false), V::Boolean(false), V::Text("lpd://h/q"),
        V::Boolean(true), V::Boolean(false), V::Boolean(false) });
    for (const char* name : { "Elsewhere", "Gone" }) {
        page->connection.Clear();
        page->Send("n", "printers_complete_list", Json { { "printer_name", name } });
        EXPECT_THAT(page->Errors(),
            ::testing::ElementsAre(
                std::string("Error trying to get the printers info. Data: Printer \"") + name + "\" doesn't exist."));
        ASSERT_EQ(page->Data().size(), 1u);
        EXPECT_EQ(page->Data()[0], Json({ { "result", Json::object() } }));
    }
}

TEST_F(InfoPrintersHandlerTest, AListWhileADocumentIsOpenLeavesTheDocumentsPrinterAlone)
{
    // A job in the middle of a drawn document, as when its drawing lets other pages' work run.
    Printer->SetPrinter("Q\"uote");
    Printer->SetRawMode(false);
    Printer->SetTitle("letter");
    Printer->BeginDoc();
    page->Send("c", "printers_complete_list", Json::object());
    ASSERT_EQ(page->Data().size(), 1u);
    EXPECT_EQ(page->Data()[0]["result"].size(), 3u);
    EXPECT_EQ(Printer->PrinterName(), "Q\"uote");
    Printer->EndDoc();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].printer, "Q\"uote");
}

// ---- what a list costs the spooler ------------------------------------------------------------------

/// What the calls recorded by the fake spooler cost a spooler that answers the printer list and
/// the default printer in one request each and opens a printer with two (its destination, and its
/// capabilities, which its settings, papers and trays are then read from).
int SpoolerRequests(const FakeSpoolApi& spooler)
{
    return spooler.CountCalls("EnumPrinters") + spooler.CountCalls("DefaultPrinterName")
        + 2 * spooler.CountCalls("OpenPrinter");
}

TEST_F(InfoPrintersHandlerTest, AListCostsAFixedNumberOfRequestsPlusOnePerQueue)
{
    // The printer classes over the spooler's descriptions, as the program has them.
    RegisterPrinterWmiProviders(WmiProviders(), Descriptions);
    for (const char* name : { "P1", "Q\"uote", "\\\\srv\\name", "Gone" })
        Spooler.RemovePrinter(name);
    // The printers at once, the default printer, with room for a little more.
    constexpr int kFixed = 4;
    for (const int queues : { 1, 8, 40 }) {
        std::vector<TSpoolPrinterSnapshot> printers;
        for (int i = 1; i <= queues; ++i) {
            const std::string name = "Q" + std::to_string(i);
            Spooler.AddPrinter(DriverPrinter(name));
            printers.emplace_back();
            printers.back().name = name;
            printers.back().paperNames = { "A4" };
        }
        Descriptions.SetPrinters(printers);
        Printer->Refresh();
        // The answer's size: one entry per queue, or the members of one printer's object.
        const std::size_t all = static_cast<std::size_t>(queues);
        const struct {
            Json data;
            std::size_t size;
            int bound;
        } lists[] = {
            { Json { { "detail_level", 0 } }, all, kFixed + queues },
            { Json { { "detail_level", 2 } }, all, kFixed + queues },
            { Json { { "detail_level", 1 } }, all, kFixed + queues },
            { Json { { "printer_name", "Q1" } }, 14, kFixed + 1 },
            { Json { { "printer_name", "Q1" }, { "detail_level", 1 } }, 85, kFixed + queues },
        };
        for (const auto& list : lists) {
            const std::string what = list.data.dump() + " over " + std::to_string(queues) + " queues";
            Descriptions.ClearCalls();
            Spooler.Calls().clear();
            page->connection.Clear();
            page->Send("l", "printers_complete_list", list.data);
            ASSERT_EQ(page->Data().size(), 1u) << what;
            EXPECT_TRUE(page->Errors().empty()) << what;
            const Json result = page->Data()[0]["result"];
            EXPECT_EQ(result.size(), list.size) << what;
            EXPECT_LE(Descriptions.Requests() + SpoolerRequests(Spooler), list.bound) << what;
            // Each queue's capabilities serve all its fields: read once at most.
            const std::vector<std::string> calls = Descriptions.Calls();
            for (const TSpoolPrinterSnapshot& p : printers)
                EXPECT_LE(std::count(calls.begin(), calls.end(), "Capabilities " + p.name), 1) << what;
        }
    }
}

// ---- lists on the list workers while the spooler is slow ----------------------------------------

/// The threads of this process now.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

/// The replies of one request id sent through connection.
std::vector<std::string> TextsOf(const FakeConnection& connection, const std::string& id)
{
    std::vector<std::string> texts;
    for (const std::string& text : connection.Texts())
        if (ParseJson(text)["id"] == id)
            texts.push_back(text);
    return texts;
}

constexpr auto kWait = std::chrono::seconds(5);

TEST_F(InfoPrintersHandlerTest, WhileTheSpoolerIsSlowOtherPagesAreServedAndTheListComesAsBefore)
{
    // The same list with nothing slow: an error reply for "Gone", the data reply, the last reply.
    page->Send("c", "printers_complete_list", Json { { "printer_icon", 1 } });
    const std::vector<std::string> unhurried = page->connection.Texts();
    ASSERT_EQ(unhurried.size(), 3u);
    page->connection.Clear();

    Descriptions.Hold();
    page->Send("c", "printers_complete_list", Json { { "printer_icon", 1 } }, false);
    ASSERT_TRUE(Descriptions.WaitForHeldCalls(1, kWait));
    // The list waits on the spooler, the GUI thread does not: another page is answered meanwhile.
    Page* other = OpenPage();
    other->Send("n", "printers_list", Json::object(), false);
    EXPECT_EQ(other->Data(),
        std::vector<Json>({ Json { { "result", Json::array({ "P1", "Q\"uote", "\\\\srv\\name", "Gone" }) } } }));
    EXPECT_TRUE(other->HasLast());
    EXPECT_TRUE(page->connection.Texts().empty()) << "nothing before the spooler has answered";

    Descriptions.Release();
    ASSERT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(kWait));
    EXPECT_EQ(page->connection.Texts(), unhurried) << "the same replies in the same order";
    EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(InfoPrintersHandlerTest, APageThatGoesBeforeItsListIsReadyHearsNothingAndItsListIsDropped)
{
    const struct {
        const char* when;
        bool behindOthers; ///< every worker is busy with another page's list
    } cases[] = { { "while its list asks the spooler", false }, { "while its list waits for a worker", true } };
    for (const auto& c : cases) {
        Descriptions.ClearCalls();
        const int enumerations = Wmi->Enumerations();
        Descriptions.Hold();
        Page* busy = OpenPage();
        const std::size_t others = c.behindOthers ? TInfoPrintersHandler::kListWorkers : 0;
        for (std::size_t i = 0; i < others; ++i)
            busy->Send("b" + std::to_string(i), "printers_complete_list", Json::object(), false);
        ASSERT_TRUE(Descriptions.WaitForHeldCalls(static_cast<int>(others), kWait)) << c.when;

        Page* leaving = OpenPage();
        leaving->Send("x", "printers_complete_list", Json::object(), false);
        if (!c.behindOthers) {
            ASSERT_TRUE(Descriptions.WaitForHeldCalls(1, kWait)) << c.when;
        }
        const std::weak_ptr<TSubscriberManager> gone = leaving->dispatcher;
        leaving->dispatcher.reset();
        leaving->End();
        // Its dispatcher and handler are freed while the list is still on its worker.
        ASSERT_TRUE(PumpUntil([&] { return gone.expired(); })) << c.when;

        Descriptions.Release();
        ASSERT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(kWait)) << c.when;
        EXPECT_TRUE(leaving->connection.Texts().empty()) << c.when;
        for (std::size_t i = 0; i < others; ++i) {
            const std::vector<std::string> texts = TextsOf(busy->connection, "b" + std::to_string(i));
            ASSERT_EQ(texts.size(), 3u) << c.when;
            EXPECT_EQ(ParseJson(texts[1])["data"]["result"].size(), 3u) << c.when;
        }
        // A list dropped before it began asks neither WMI nor the spooler.
        const int begun = static_cast<int>(others) + (c.behindOthers ? 0 : 1);
        EXPECT_EQ(Wmi->Enumerations() - enumerations, begun) << c.when;
        EXPECT_EQ(Descriptions.CountCalls("Capabilities P1"), begun) << c.when;
    }
}

TEST_F(InfoPrintersHandlerTest, ListsBeyondTheWorkersAndTheirQueueAreRefusedAtOnceAndTheOthersAllCome)
{
    Descriptions.Hold();
    std::vector<Page*> accepted;
    const auto list = [&] {
        accepted.push_back(OpenPage());
        accepted.back()->Send("l", "printers_complete_list", Json::object(), false);
    };
    // One list for each worker, in the spooler, then as many as may wait.
    for (std::size_t i = 0; i < TInfoPrintersHandler::kListWorkers; ++i)
        list();
    ASSERT_TRUE(Descriptions.WaitForHeldCalls(static_cast<int>(TInfoPrintersHandler::kListWorkers), kWait));
    const std::size_t threadsAtWork = ThreadCount();
    for (std::size_t i = 0; i < TInfoPrintersHandler::kListsWaiting; ++i)
        list();
    Page* over = OpenPage();
    over->Send("l", "printers_complete_list", Json::object(), false);
    EXPECT_THAT(over->Errors(), ::testing::ElementsAre(TInfoPrintersHandler::kListsBusy));
    EXPECT_TRUE(over->Data().empty());
    EXPECT_TRUE(over->HasLast());
    EXPECT_LE(ThreadCount(), threadsAtWork) << "the threads do not grow with the lists that wait";

    Descriptions.Release();
    ASSERT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(kWait));
    for (const Page* p : accepted) {
        ASSERT_EQ(p->Data().size(), 1u);
        EXPECT_EQ(p->Data()[0]["result"].size(), 3u);
        EXPECT_TRUE(p->HasLast());
    }
    // Once they are done, there is room again.
    over->connection.Clear();
    over->Send("again", "printers_complete_list", Json::object());
    ASSERT_EQ(over->Data().size(), 1u);
    EXPECT_EQ(over->Data()[0]["result"].size(), 3u);
}

// ---- printer events over a printers watcher polling a fake spooler ---------------------------------

class PrinterEventsTest : public QtDispatcherFixture {
protected:
    static TSpoolPrinterSnapshot PrinterNamed(const std::string& name)
    {
        TSpoolPrinterSnapshot p;
        p.name = name;
        p.location = "desk";
        p.deviceUri = "socket://127.0.0.1:9100";
        return p;
    }
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        Source.SetPrinters({ PrinterNamed("P1") });
        printing.SetPrintersWatcher(&Watcher);
    }
    /// Started, with its first snapshot taken, so that what follows is news.
    void StartWatcher()
    {
        Watcher.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    /// The replies of one request id on page p.
    static std::vector<Json> RepliesOf(const Page& p, const std::string& id)
    {
        std::vector<Json> replies;
        for (const Json& reply : p.Replies())
            if (reply["id"] == id)
                replies.push_back(reply);
        return replies;
    }
    void SetPrinters(std::vector<TSpoolPrinterSnapshot> printers)
    {
        Source.SetPrinters(std::move(printers));
        // Two periods: every change has been compared and sent.
        PumpFor(std::chrono::milliseconds(60));
    }

    FakePrinterInfoSource Source;
    TPrintersWatcher Watcher { log, Source, GetHostName(), std::chrono::milliseconds(10) };
};

TEST_F(PrinterEventsTest, EachSubscriptionGetsOkThenTheChangesOfItsMask)
{
    StartWatcher();
    page->Send("c", "on_printer_creation", Json::object());
    page->Send("m", "on_printer_modification", Json::object());
    page->Send("d", "on_printer_deletion", Json::object());
    for (const char* id : { "c", "m", "d" }) {
        ASSERT_EQ(RepliesOf(*page, id).size(), 1u) << id;
        EXPECT_EQ(DumpJson(RepliesOf(*page, id)[0]),
            std::string(R"({"id":")") + id + R"(","type":"message","data":{"result":"OK"}})");
        EXPECT_TRUE(page->dispatcher->HasHandler(id)) << id;
    }

    SetPrinters({ PrinterNamed("P1"), PrinterNamed("NEW") });
    TSpoolPrinterSnapshot moved = PrinterNamed("P1");
    moved.location = "shelf";
    SetPrinters({ moved, PrinterNamed("NEW") });
    SetPrinters({ moved });

    const struct {
        const char* id;
        uint32_t event;
        const char* name;
    } expected[] = { { "c", 1, "NEW" }, { "m", 2, "P1" }, { "d", 4, "NEW" } };
    for (const auto& e : expected) {
        const std::vector<Json> replies = RepliesOf(*page, e.id);
        ASSERT_EQ(replies.size(), 2u) << e.id << ": OK and one event of its mask only";
        const Json& data = replies[1]["data"];
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data.begin().key(), "event");
        EXPECT_EQ(data["event"], e.event) << e.id;
        const Json& update = data["update"];
        ASSERT_EQ(update.size(), std::size(kPrinterFields)) << e.id;
        size_t i = 0;
        for (auto it = update.begin(); it != update.end(); ++it, ++i)
            EXPECT_EQ(it.key(), kPrinterFields[i].key) << e.id << ": the record's key order";
        EXPECT_EQ(update["Name"], e.name) << e.id;
    }
    EXPECT_EQ(RepliesOf(*page, "m")[1]["data"]["update"]["Location"], "shelf");
    EXPECT_TRUE(RepliesOf(*page, "d")[1]["data"]["update"]["Location"].is_null()) << "a deleted printer: its name only";

    // A page that goes away withdraws its subscriptions: later changes never call into them.
    page->End();
    ASSERT_TRUE(PumpUntil([&] { return page->dispatcher->RunningHandlerCount() == 0; }));
    const size_t before = page->connection.Texts().size();
    SetPrinters({ moved, PrinterNamed("NEW2") });
    EXPECT_EQ(page->connection.Texts().size(), before);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(PrinterEventsTest, ModificationsCarryTheStatusInWordsAndTheFullListAgrees)
{
    const struct {
        const char* what;
        int state;
        std::vector<std::string> reasons;
        const char* status;
        uint16_t statusInfo;
    } cases[] = {
        { "paused", 5, { "paused" }, "PAUSED", 0x1 },
        { "offline", 3, { "offline-report" }, "OFFLINE", 0x80 },
        { "paper out", 3, { "media-empty-error" }, "ERROR,PAPER_OUT", 0x12 },
        // NO_TONER is bit 0x40000: beyond the 16 bits of StatusInfo, still among the words.
        { "no toner", 5, { "toner-empty-error" }, "ERROR,NO_TONER,PAUSED", 0x3 },
        { "idle again", 3, { "none" }, "", 0 },
    };
    WmiProviders().Register(std::make_shared<TWin32PrinterProvider>(Source));
    StartWatcher();
    page->Send("m", "on_printer_modification", Json::object());
    for (const auto& c : cases) {
        TSpoolPrinterSnapshot p1 = PrinterNamed("P1");
        p1.state = c.state;
        p1.stateReasons = c.reasons;
        SetPrinters({ p1 });
        const std::vector<Json> events = RepliesOf(*page, "m");
        ASSERT_FALSE(events.empty()) << c.what;
        ASSERT_TRUE(events.back()["data"].contains("update")) << c.what;
        const Json update = events.back()["data"]["update"];
        EXPECT_EQ(update["Status"], c.status) << c.what;
        EXPECT_EQ(update["StatusInfo"], c.statusInfo) << c.what;

        // The printer's full properties are the same record, but for Status, which they leave
        // out.
        page->Send("f", "printers_complete_list", Json { { "detail_level", 1 }, { "printer_name", "P1" } });
        const std::vector<Json> full = RepliesOf(*page, "f");
        ASSERT_FALSE(full.empty()) << c.what;
        Json listed = full.front()["data"]["result"];
        EXPECT_TRUE(listed["Status"].is_null()) << c.what;
        listed["Status"] = update["Status"];
        EXPECT_EQ(listed, update) << c.what;
        page->connection.Clear();
    }
    WmiProviders().Unregister("Win32_Printer");
}

TEST_F(PrinterEventsTest, OnlyTheJsonTrueCloses)
{
    StartWatcher();
    page->Send("c", "on_printer_creation", Json::object());
    for (const Json& followUp : { Json { { "close", false } }, Json::object(), Json { { "close", "yes" } },
             Json { { "close", 1 } }, Json { { "close", nullptr } }, Json { { "close", Json::array({ true }) } } }) {
        page->Send("c", "on_printer_creation", followUp);
        EXPECT_EQ(RepliesOf(*page, "c").size(), 1u) << followUp.dump() << " sends nothing";
        EXPECT_TRUE(page->dispatcher->HasHandler("c")) << followUp.dump() << " leaves it open";
    }
    // Still open: the next addition arrives.
    SetPrinters({ PrinterNamed("P1"), PrinterNamed("NEW") });
    ASSERT_EQ(RepliesOf(*page, "c").size(), 2u);

    page->Send("c", "on_printer_creation", Json { { "close", true } });
    const std::vector<Json> replies = RepliesOf(*page, "c");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(DumpJson(replies[2]), R"({"id":"c","type":"message","last":true})");
    EXPECT_FALSE(page->dispatcher->HasHandler("c"));
    SetPrinters({ PrinterNamed("P1"), PrinterNamed("NEW"), PrinterNamed("NEW2") });
    EXPECT_EQ(RepliesOf(*page, "c").size(), 3u) << "nothing after the last reply";
}

TEST_F(PrinterEventsTest, WithoutARunningWatcherTheSubscriptionIsRefused)
{
    Page* without = OpenPage(); // its requests run with no printers watcher at all
    for (Page* p : { page, without }) {
        printing.SetPrintersWatcher(p == without ? nullptr : &Watcher);
        p->Send("c", "on_printer_deletion", Json::object());
        const std::vector<Json> replies = RepliesOf(*p, "c");
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(DumpJson(replies[0]), R"({"id":"c","type":"error","data":"The watcher is not running"})");
        EXPECT_TRUE(replies[1].contains("last"));
        EXPECT_FALSE(p->dispatcher->HasHandler("c"));
    }
}

} // namespace
