// The printer lists and the paper and tray questions through a dispatcher, against a private
// cupsd: the queues, the WMI printer classes and the printer object all over CUPS.

#include "GuiGapMeter.h"
#include "PrivateCups.h"
#include "QtDispatcherFixture.h"
#include "platform/linux/CupsPrinterInfoSource.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/info/AppTypes.h"
#include "printing/info/PrinterLists.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/printer/OSPrinters.h"
#include "printing/printer/PrinterIcons.h"
#include "printing/printer/PrinterInfo.h"
#include "wmi/WmiProvider.h"

#include <QByteArray>
#include <QImage>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;

namespace {

// Sends list and paper requests through a page's dispatcher and checks the JSON replies against
// what the private server's queues are known to offer. SetUp builds server, info source and
// spooler, then installs them globally as printer info source, WMI providers and Printer; TearDown
// undoes this in reverse. Ask sorts the replies of one request, and Result narrows that to the
// single successful value most tests compare. Derived fixtures change only the queues, by
// overriding Queues. The tests with fifty queues also measure time, server requests and gaps on
// the GUI thread.
class PrinterListsCupsTest : public QtDispatcherFixture {
protected:
    /// Two raw queues and the sample-driver queue, which is the default.
    virtual TPrivateCupsOptions Queues() const { return { { "RAW1", "RAW2" }, { "PPD1" }, "PPD1" }; }

    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        // Created here and not as a plain member because Queues is virtual: during construction of
        // this base the derived override would not be called yet.
        Cups = std::make_unique<TPrivateCups>(Queues());
        Source = std::make_unique<CupsPrinterInfoSource>();
        Spooler = std::make_unique<CupsSpoolApi>();
        // The former source is kept so that TearDown can put it back; the setting is global and
        // outlives the fixture.
        m_previous = SetPrinterInfoSource(Source.get());
        RegisterPrinterWmiProviders(WmiProviders(), *Source);
        InstallPrinter(std::make_unique<TSpoolerPrinter>(*Spooler));
    }
    // Users go before what they use: the printer before the spooler it was built on, the providers
    // and the global pointer before the source, and the server last.
    void TearDown() override
    {
        FreePrinter();
        for (const char* name : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" })
            WmiProviders().Unregister(name);
        SetPrinterInfoSource(m_previous);
        Spooler.reset();
        Source.reset();
        Cups.reset();
        QtDispatcherFixture::TearDown();
    }

    /// The replies of one request: its data replies' data, its error texts, and whether the last
    /// reply came (after everything else).
    struct Answer {
        std::vector<Json> data;
        std::vector<std::string> errors;
        bool last = false;
    };
    Answer Ask(const std::string& type, const Json& data)
    {
        // Drops replies of earlier requests, so that a test can ask several times and each answer
        // holds only its own.
        page->connection.Clear();
        page->Send("q", type, data);
        Answer answer;
        const std::vector<Json> replies = page->Replies();
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const Json& reply = replies[i];
            if (reply.contains("last")) {
                // True only if nothing follows the closing reply. With one data reply and then
                // last, i is 1 and the size 2, so it holds; a further reply after it would make it
                // false.
                answer.last = i + 1 == replies.size();
            } else if (reply["type"] == "error") {
                answer.errors.push_back(reply["data"]);
            } else {
                answer.data.push_back(reply["data"]);
            }
        }
        EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u) << type << " is one-shot";
        return answer;
    }
    /// The "result" of a request that must answer one data reply, no error, then last.
    Json Result(const std::string& type, const Json& data)
    {
        const Answer answer = Ask(type, data);
        EXPECT_TRUE(answer.errors.empty())
            << type << " " << data.dump() << ": " << (answer.errors.empty() ? "" : answer.errors[0]);
        EXPECT_TRUE(answer.last) << type << " " << data.dump();
        // The failure is recorded without ending the test, and the caller gets a JSON null to
        // compare with.
        if (answer.data.size() != 1 || !answer.data[0].contains("result") || answer.data[0].size() != 1) {
            ADD_FAILURE() << type << " " << data.dump() << ": not one {\"result\"} reply";
            return nullptr;
        }
        return answer.data[0]["result"];
    }

    // The device URI under which the server reaches the queue's capture, on whatever port that
    // capture got.
    std::string Port(const std::string& queue) const
    {
        return "socket://127.0.0.1:" + std::to_string(Cups->Capture(queue).Port());
    }

    std::unique_ptr<TPrivateCups> Cups;
    std::unique_ptr<CupsPrinterInfoSource> Source;
    std::unique_ptr<CupsSpoolApi> Spooler;

private:
    // Not owned.
    PrinterInfoSource* m_previous = nullptr;
};

// Compared as text with the dumped JSON, so the order of the papers counts as well as their names.
const char* const kPpd1Papers
    = R"(["EnvMonarch","Env10","EnvDL","A5","EnvC5","ISOB5","B5","Executive","A4","Letter","Legal","Tabloid","A3"])";

// Keys come in the order in which the object holds them, which is insertion order and not
// alphabetical; the tests rely on this to check the order of the fields.
std::vector<std::string> Keys(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST_F(PrinterListsCupsTest, PrintersListNamesExactlyTheQueues)
{
    // Comparing the dumped text pins the order too. Later tests index into the lists by it: 0 is
    // PPD1, 1 is RAW1, 2 is RAW2.
    EXPECT_EQ(DumpJson(Result("printers_list", Json::object())), R"(["PPD1","RAW1","RAW2"])");
}

TEST_F(PrinterListsCupsTest, SummariesOfEveryQueue)
{
    const Json all = Result("printers_complete_list", Json::object());
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    for (const Json& summary : all) {
        EXPECT_THAT(Keys(summary),
            ElementsAre("name", "default", "XDPI", "YDPI", "isLocal", "isNetwork", "isShared", "connected",
                "BIDIEnabled", "trays", "papers", "port", "duplex", "icon"));
        EXPECT_EQ(summary["isNetwork"], !summary["isLocal"].get<bool>());
        EXPECT_EQ(summary["icon"], "") << "no icons asked for";
        EXPECT_EQ(summary["port"], Port(summary["name"])) << summary["name"];
        EXPECT_EQ(summary["default"], summary["name"] == "PPD1") << summary["name"];
        EXPECT_EQ(summary["connected"], true);
    }
    const Json& ppd = all[0];
    EXPECT_EQ(ppd["name"], "PPD1");
    EXPECT_EQ(DumpJson(ppd["papers"]), kPpd1Papers);
    EXPECT_EQ(DumpJson(ppd["trays"]), R"(["auto","top","manual"])");
    EXPECT_EQ(ppd["XDPI"], 300);
    EXPECT_EQ(ppd["YDPI"], 300);
    EXPECT_EQ(ppd["duplex"], false) << "the sample driver is one-sided";
    EXPECT_EQ(DumpJson(all[1]["papers"]), R"(["Letter","A4","Legal"])") << "a raw queue gets the standard papers";
    EXPECT_EQ(all[1]["isLocal"], true);

    // Other levels than 1 are summaries too.
    EXPECT_EQ(Result("printers_complete_list", Json { { "detail_level", 2 } }), all);
    EXPECT_EQ(Result("printers_complete_list", Json { { "detail_level", -1 } }), all);
    // A level given as text is read as a number.
    EXPECT_EQ(Result("printers_complete_list", Json { { "detail_level", "0" } }), all);
}

TEST_F(PrinterListsCupsTest, SummariesSayWhatThePrinterObjectSaysOfEachQueue)
{
    const Json all = Result("printers_complete_list", Json::object());
    ASSERT_EQ(all.size(), 3u);
    // Reduces the printer object's named entries to a JSON array of names, the form the summaries
    // use.
    const auto names = [](const TNamedIdList& list) {
        Json array = Json::array();
        for (const TNamedId& entry : list)
            array.push_back(entry.Name);
        return array;
    };
    for (const Json& summary : all) {
        const std::string queue = summary["name"];
        // The questions below, PrinterSupportsDuplex included, take no queue name and answer for
        // the selected printer, so the selection must come first.
        Printer->SetPrinter(queue);
        EXPECT_EQ(summary["papers"], names(Printer->PaperSize().SupportedPapers())) << queue;
        EXPECT_EQ(summary["trays"], names(Printer->SupportedBins())) << queue;
        EXPECT_EQ(summary["XDPI"], Printer->XDPI()) << queue;
        EXPECT_EQ(summary["YDPI"], Printer->YDPI()) << queue;
        EXPECT_EQ(summary["duplex"], PrinterSupportsDuplex()) << queue;
    }
}

TEST_F(PrinterListsCupsTest, ANamedQueueGivesOneSummaryAndAnUnknownNameAnEmptyObject)
{
    const Json one = Result("printers_complete_list", Json { { "printer_name", "RAW2" } });
    ASSERT_TRUE(one.is_object());
    EXPECT_EQ(one["name"], "RAW2");
    EXPECT_EQ(one["default"], false);
    // An unknown name still gets a normal data reply; only the object in it is empty. The paper
    // questions treat the same name as an error.
    EXPECT_EQ(DumpJson(Result("printers_complete_list", Json { { "printer_name", "NoSuch" } })), "{}");
    EXPECT_EQ(
        DumpJson(Result("printers_complete_list", Json { { "printer_name", "NoSuch" }, { "detail_level", 1 } })), "{}");
}

// The icon arrives as base64 text. A printer_icon of 2 gives 32 by 32 pixels and 1 gives 16.
TEST_F(PrinterListsCupsTest, IconsArePngsOfTheAskedSize)
{
    const Json all = Result("printers_complete_list", Json { { "printer_icon", 2 } });
    ASSERT_EQ(all.size(), 3u);
    for (const Json& summary : all) {
        const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(summary["icon"].get<std::string>()));
        // The first four bytes of the PNG signature. The hex escape ends before "P", which is no
        // hex digit.
        ASSERT_TRUE(png.startsWith("\x89PNG")) << summary["name"];
        const QImage image = QImage::fromData(png, "PNG");
        EXPECT_EQ(image.width(), 32);
        EXPECT_EQ(image.height(), 32);
    }
    EXPECT_TRUE(PrinterIconsEmpty()) << "the cache lives for one request";
    const Json small = Result("printers_complete_list", Json { { "printer_icon", 1 }, { "printer_name", "PPD1" } });
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(small["icon"].get<std::string>()));
    EXPECT_EQ(QImage::fromData(png, "PNG").width(), 16);
}

TEST_F(PrinterListsCupsTest, FullPropertiesAreTheRecordsKeysInOrder)
{
    const Json all = Result("printers_complete_list", Json { { "detail_level", 1 } });
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    // The expected keys come from the field table itself, so this checks that the reply follows
    // the table, whatever it contains.
    std::vector<std::string> recordKeys;
    for (const TPrinterField& field : kPrinterFields)
        recordKeys.emplace_back(field.key);
    const char* const names[] = { "PPD1", "RAW1", "RAW2" };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Json& printer = all[i];
        EXPECT_EQ(Keys(printer), recordKeys);
        // Pins one position by number: the comparison above would still pass if the table itself
        // were reordered.
        EXPECT_EQ(Keys(printer).at(18), "IsDefault");
        EXPECT_EQ(printer["Name"], names[i]);
        EXPECT_EQ(printer["Caption"], names[i]);
        EXPECT_EQ(printer["DeviceID"], names[i]);
        EXPECT_EQ(printer["IsDefault"], i == 0);
        EXPECT_EQ(printer["PortName"], Port(names[i]));
        EXPECT_EQ(printer["Local"], true);
        EXPECT_TRUE(printer["Status"].is_null());
        EXPECT_EQ(printer["CreationClassName"], "Win32_Printer");
    }
    EXPECT_EQ(all[0]["DriverName"], "Generic PostScript Printer");
    EXPECT_EQ(DumpJson(all[0]["PrinterPaperNames"]), kPpd1Papers);
    EXPECT_EQ(all[0]["HorizontalResolution"], 300);

    // Level as text and the name in lower case; the reply is a single object equal to the list's
    // entry for RAW1, not an array of one.
    const Json one = Result("printers_complete_list", Json { { "detail_level", "1" }, { "printer_name", "raw1" } });
    EXPECT_EQ(one, all[1]) << "a named queue, its case ignored";
}

TEST_F(PrinterListsCupsTest, ADetailLevelThatIsNoNumberIsAnErrorWithoutData)
{
    const Answer answer = Ask("printers_complete_list", Json { { "detail_level", "x" } });
    EXPECT_TRUE(answer.data.empty());
    EXPECT_THAT(answer.errors, ElementsAre("'x' is not a valid integer value"));
    EXPECT_TRUE(answer.last);
}

TEST_F(PrinterListsCupsTest, ListingPutsTheSelectionBack)
{
    Printer->SetPrinter("RAW2");
    // A copy count other than 1 shows that the printer's settings survive the listing, not just
    // its name. The list itself does not matter here, though Result still checks the shape of the
    // reply.
    Printer->SetCopies(2);
    Result("printers_complete_list", Json::object());
    EXPECT_EQ(Printer->PrinterName(), "RAW2");
    EXPECT_EQ(Printer->Copies(), 2);
}

TEST_F(PrinterListsCupsTest, PaperAndTrayQuestions)
{
    const Json ppd1 { { "printer_name", "PPD1" } };
    EXPECT_EQ(DumpJson(Result("get_papers", ppd1)), std::string(R"({"papers":)") + kPpd1Papers + "}");
    EXPECT_EQ(DumpJson(Result("get_trays", ppd1)), R"({"trays":["auto","top","manual"]})");
    EXPECT_EQ(Result("get_default_paper_name", ppd1), "Letter");
    // No default tray is named, although the list of trays is not empty.
    EXPECT_EQ(Result("get_default_tray_name", ppd1), "");
    // Sizes are in dots at 300 dpi. A4 is 210 by 297 mm: 210 / 25.4 * 300 gives 2480 and 297 /
    // 25.4 * 300 gives 3508. The margin is 50 dots on each side, so right is 2480 - 50 = 2430 and
    // bottom 3508 - 50 = 3458.
    EXPECT_EQ(DumpJson(Result("get_paper_info", Json { { "printer_name", "PPD1" }, { "paper_name", "A4" } })),
        R"({"dpi":300,"width":2480,"height":3508,"printableArea":{"left":50,"top":50,"right":2430,"bottom":3458}})");
    EXPECT_EQ(DumpJson(Result("get_paper_info", ppd1)), "{}") << "no paper_name";
}

TEST_F(PrinterListsCupsTest, PaperAndTrayFailuresAreErrorRepliesWithoutData)
{
    // Selects a queue that neither request names, so that a selection left behind by a failing
    // request would show.
    Printer->SetPrinter("RAW1");
    Answer answer = Ask("get_default_paper_name", Json { { "printer_name", "NoSuch" } });
    EXPECT_TRUE(answer.data.empty());
    EXPECT_THAT(answer.errors, ElementsAre("Printer \"NoSuch\" doesn't exist."));
    EXPECT_TRUE(answer.last);
    EXPECT_EQ(Printer->PrinterName(), "RAW1") << "the selected queue stays selected";

    answer = Ask("get_paper_info", Json { { "printer_name", "PPD1" }, { "paper_name", "NoSuchPaper" } });
    EXPECT_TRUE(answer.data.empty()) << "no partial object";
    EXPECT_THAT(answer.errors, ElementsAre("Paper \"NoSuchPaper\" not supported!"));
    EXPECT_TRUE(answer.last);
    EXPECT_EQ(Printer->PrinterName(), "RAW1");
}

/// 49 raw queues and the sample-driver queue as the default, every request in the server's log.
class FiftyQueuesCupsTest : public PrinterListsCupsTest {
protected:
    // RAW1 to RAW49 with PPD1 make the fifty queues that the tests count on.
    TPrivateCupsOptions Queues() const override
    {
        TPrivateCupsOptions options { {}, { "PPD1" }, "PPD1", true };
        for (int i = 1; i < 50; ++i)
            options.rawQueues.push_back("RAW" + std::to_string(i));
        return options;
    }
};

TEST_F(FiftyQueuesCupsTest, SummaryListsTakeOneRequestPerQueueAndStayWithinTheirTime)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kTargetMs = 300; // the sanitizers slow every step down
#else
    constexpr double kTargetMs = 100;
#endif
    // The printer object's list is read once, at its first use.
    ASSERT_EQ(Result("printers_list", Json::object()).size(), 50u);
    for (const int level : { 0, 2 }) {
        // The best of five runs: the machine may be busy with other work.
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            // The log grows over the whole test; remembering its length lets the run look only at
            // the requests it caused itself.
            const std::size_t before = Cups->RequestsLogged().size();
            const auto start = std::chrono::steady_clock::now();
            const Json all = Result("printers_complete_list", Json { { "detail_level", level } });
            best = std::min(
                best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ASSERT_EQ(all.size(), 50u) << level;
            const std::vector<std::string> requests = Cups->RequestsLogged();
            // Cuts off the entries logged before this run.
            const std::vector<std::string> list(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
            // One request for the printers, the default printer, then one for each queue.
            EXPECT_EQ(std::count(list.begin(), list.end(), "CUPS-Get-Printers"), 1) << level;
            // The requests named above add up to 1 + 1 + 50 = 52, so the limit of 53 leaves room
            // for one more. A second request per queue would go far beyond it.
            EXPECT_LE(list.size(), 50u + 3u) << level;
        }
        // Judged once per level, after all runs, so a single slow run does not fail the test.
        EXPECT_LT(best, kTargetMs) << "detail level " << level << ", milliseconds";
    }
}

TEST_F(FiftyQueuesCupsTest, WhileAListAsksTheSpoolerTheGuiThreadServesAndTheRepliesAreThoseItWouldMake)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::chrono::milliseconds kLongestGap(30); // the sanitizers slow every step down
#else
    constexpr std::chrono::milliseconds kLongestGap(10);
#endif
    // The printer object's list is read once, at its first use.
    ASSERT_EQ(Result("printers_list", Json::object()).size(), 50u);
    for (const int level : { 0, 2 }) {
        // The same data feeds both the direct call and the request sent by the page, so the two
        // results can be compared exactly.
        const Json data { { "detail_level", level } };
        // The same list made whole on the GUI thread, as before the list workers: its reply.
        const TPrinterListRequest request = PrinterListRequestOf(data);
        // Snapshot and completion run here one after the other on the calling thread, which gives
        // the reference result without the dispatcher.
        const TPrinterListAnswer made = CompletePrinterList(request, TakePrinterListSnapshot(request));
        ASSERT_TRUE(made.errors.empty()) << made.errors[0];
        ASSERT_TRUE(made.result.has_value());
        ASSERT_EQ(made.result->size(), 50u);
        // The full texts the page must receive: one message with the result, then the closing
        // reply. Comparing text also catches a different key order or an extra reply.
        const std::vector<std::string> expected
            = { DumpJson(Json { { "id", "g" }, { "type", "message" }, { "data", { { "result", *made.result } } } }),
                  R"({"id":"g","type":"message","last":true})" };
        // The best of three runs: the machine may be busy with other work.
        std::chrono::milliseconds best = std::chrono::hours(1);
        for (int run = 0; run < 3; ++run) {
            page->connection.Clear();
            // A new meter for each run, started before the request is sent, so that the longest
            // gap covers the sending as well as the wait.
            const TGuiGapMeter meter(std::chrono::milliseconds(1));
            page->Send("g", "printers_complete_list", data, false);
            // The event loop is pumped here until the closing reply is in; the gaps measured are
            // those between its turns.
            ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); })) << level;
            best = std::min(best, meter.Longest());
            EXPECT_EQ(page->connection.Texts(), expected) << "detail level " << level;
        }
        EXPECT_LT(best, kLongestGap) << "detail level " << level;
    }
}

// With no queues and no default, a list request must still succeed: Result accepts no error reply,
// and the value is an empty array, not the empty object that an unknown printer name gives.
class NoPrintersCupsTest : public PrinterListsCupsTest {
protected:
    TPrivateCupsOptions Queues() const override { return { {}, {}, "" }; }
};

TEST_F(NoPrintersCupsTest, ListsAreEmpty)
{
    EXPECT_EQ(DumpJson(Result("printers_list", Json::object())), "[]");
    EXPECT_EQ(DumpJson(Result("printers_complete_list", Json::object())), "[]");
    EXPECT_EQ(DumpJson(Result("printers_complete_list", Json { { "detail_level", 1 } })), "[]");
}

} // namespace
