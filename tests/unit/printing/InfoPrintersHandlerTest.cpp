#include "printing/info/InfoPrintersHandler.h"

#include "FakePrinters.h"
#include "FakeWmiProvider.h"
#include "QtDispatcherFixture.h"
#include "core/HostInfo.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/info/PrintersWatcher.h"
#include "wmi/WmiProvider.h"

#include <gmock/gmock.h>

#include <chrono>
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
    }
    void TearDown() override
    {
        WmiProviders().Unregister("Win32_Printer");
        FreePrinter();
        QtDispatcherFixture::TearDown();
    }

    FakeSpoolApi Spooler;
    std::shared_ptr<FakeWmiProvider> Wmi;
    FakePrinterInfoSource Descriptions; ///< for tests that register the real printer class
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
