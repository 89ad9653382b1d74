#include "scanning/ScanJobHandler.h"

#include "DispatcherFixture.h"
#include "ScanJobReplies.h"
#include "TestImages.h"
#include "core/Branding.h"
#include "platform/fake/FakeScannerSource.h"

#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

FakeScannerSource::Page ColourPage(int width, int height)
{
    TScanParameters p;
    p.format = TScanFrame::Rgb;
    p.pixelsPerLine = width;
    p.bytesPerLine = width * 3;
    p.lines = height;
    p.depth = 8;
    return { { p, std::string(static_cast<size_t>(width * height * 3), '\x80') } };
}

FakeScannerSource::Device FeederDevice(int pages)
{
    FakeScannerSource::Device d;
    d.textChoices["source"] = { "Flatbed", "Automatic Document Feeder" };
    d.texts["source"] = "Flatbed";
    d.textChoices["mode"] = { "Gray", "Color" };
    d.texts["mode"] = "Gray";
    d.numbers["depth"] = 16;
    d.numbers["resolution"] = 75;
    for (int i = 0; i < pages; ++i)
        d.pages.push_back(ColourPage(4, 3));
    return d;
}

class ScanJobHandlerTest : public DispatcherFixture {
protected:
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        TScanJobHandler::Register(registry, scanning);
        source = new FakeScannerSource;
        source->devices["fake:0"] = FeederDevice(12);
    }
    void TearDown() override
    {
        DispatcherFixture::TearDown();
        watcher.reset();
    }
    std::mutex accessFailuresLock;
    std::vector<std::string> accessFailures;
    void StartWatcher()
    {
        watcher = std::make_unique<TScannersWatcher>(std::unique_ptr<ScannerSource>(source),
            TScannersWatcher::kListingTimeout, [this](const std::string& message) {
                std::lock_guard lock(accessFailuresLock);
                accessFailures.push_back(message);
            });
        scanning.SetScannersWatcher(watcher.get());
    }
    std::vector<std::string> Scan(
        const std::string& id, const Json& params, std::vector<std::string>* payloads = nullptr)
    {
        DeliverText(ScanJobRequest(id, params));
        EXPECT_TRUE(WaitForLastReply(connection, id)) << "the scan did not end";
        gui.Drain();
        return ReplySummary(connection, id, payloads);
    }

    FakeScannerSource* source = nullptr; // owned by the watcher once it runs
    std::unique_ptr<TScannersWatcher> watcher;
    TScanningServices scanning;
};

const Json kFeederPng = { { "scanner_name", "fake:0" }, { "resolution", 300 }, { "output_image_format", 1 },
    { "enable_feeder", true }, { "feeder_count", 3 } };

/// Lets a held initialisation go on when the test ends, also after a failed assertion, so that
/// the watcher's thread can be joined.
struct TInitRelease {
    FakeScannerSource* source;
    ~TInitRelease() { source->ReleaseInit(); }
};

TEST_F(ScanJobHandlerTest, FeederRunOfThreePagesSendsThreeImagesTheEndMarkerAndLast)
{
    StartWatcher();
    std::vector<std::string> payloads;
    EXPECT_THAT(Scan("s1", kFeederPng, &payloads),
        ElementsAre(ParsingOkReply("s1"), "binary 1", "binary 1", "binary 1", "binary 0", LastReply("s1")));
    ASSERT_EQ(payloads.size(), 3u);
    for (const std::string& png : payloads) {
        const TestBitmap page = DecodeBitmap(png);
        ASSERT_TRUE(page);
        EXPECT_EQ(FormatOf(png), FIF_PNG);
        EXPECT_EQ(FreeImage_GetWidth(page.get()), 4u);
        EXPECT_EQ(FreeImage_GetHeight(page.get()), 3u);
    }
    // Source, mode, depth and resolution are set in that order; three pages are started.
    const std::vector<std::string> calls = source->Calls();
    const std::vector<std::string> expected = { "open fake:0", "set source=Automatic Document Feeder", "set mode=Color",
        "set depth=8", "set resolution=300", "start", "start", "start", "cancel", "close" };
    EXPECT_THAT(std::vector<std::string>(calls.end() - static_cast<long>(expected.size()), calls.end()),
        ElementsAreArray(expected));
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(ScanJobHandlerTest, PageCountFollowsSourceAndFeederCount)
{
    struct Case {
        Json params;
        std::string currentSource;
        size_t pages;
    } cases[] = {
        { { { "scanner_name", "fake:0" }, { "resolution", 50 }, { "enable_feeder", true }, { "feeder_count", 0 } },
            "Flatbed", 12 },
        { { { "scanner_name", "fake:0" }, { "resolution", 50 }, { "enable_feeder", true }, { "feeder_count", -2 } },
            "Flatbed", 12 },
        { { { "scanner_name", "fake:0" }, { "resolution", 50 }, { "enable_feeder", true }, { "feeder_count", 20 } },
            "Flatbed", 12 },
        // Without the feeder a flatbed page is scanned, also when the feeder was the source.
        { { { "scanner_name", "fake:0" }, { "resolution", 50 }, { "feeder_count", 5 } }, "Flatbed", 1 },
        { { { "scanner_name", "fake:0" }, { "resolution", 50 }, { "feeder_count", 5 } }, "Automatic Document Feeder",
            1 },
    };
    StartWatcher();
    int n = 0;
    for (const Case& c : cases) {
        connection.Clear();
        const std::string id = "c" + std::to_string(n++);
        source->devices["fake:0"].texts["source"] = c.currentSource;
        const std::vector<std::string> summary = Scan(id, c.params);
        EXPECT_EQ(std::count(summary.begin(), summary.end(), "binary 1"), static_cast<long>(c.pages))
            << c.params.dump();
        EXPECT_EQ(summary.end()[-2], "binary 0");
    }
    EXPECT_EQ(source->devices["fake:0"].texts["source"], "Flatbed");
}

TEST_F(ScanJobHandlerTest, FeederIsNotLoopedOnADeviceWithoutOne)
{
    source->devices["flat:0"] = FeederDevice(3);
    source->devices["flat:0"].textChoices["source"] = { "Flatbed" };
    StartWatcher();
    const Json params
        = { { "scanner_name", "flat:0" }, { "resolution", 50 }, { "enable_feeder", true }, { "feeder_count", 3 } };
    EXPECT_THAT(Scan("f", params), ElementsAre(ParsingOkReply("f"), "binary 1", "binary 0", LastReply("f")));
}

TEST_F(ScanJobHandlerTest, FailuresEndWithTheErrorAndLast)
{
    struct Case {
        const char* what;
        std::function<void(FakeScannerSource::Device&)> script;
        Json params;
        std::vector<std::string> pagesThenError; // binaries before the error
        std::string error;
    };
    const Json feeder = kFeederPng;
    const std::vector<Case> cases = {
        { "name differs in case", {}, { { "scanner_name", "FAKE:0" }, { "resolution", 50 } }, {},
            "Could not start scan job. No scanner is named \"FAKE:0\"" },
        { "device used elsewhere", [](auto& d) { d.openFailure = TScanStatus::DeviceBusy; }, feeder, {},
            "Could not start scan job. Device busy" },
        // What the device reports before the first page has the same text whether the start or
        // the first read met it.
        { "jam at the start", [](auto& d) { d.startFailures[0] = TScanStatus::Jammed; }, feeder, {},
            "Could not start scan job. Scanner source error: Document feeder jammed" },
        { "jam at the first read", [](auto& d) { d.readFailures[0] = TScanStatus::Jammed; }, feeder, {},
            "Could not start scan job. Scanner source error: Document feeder jammed" },
        { "empty feeder", [](auto& d) { d.pages.clear(); }, feeder, {},
            "Could not start scan job. Scanner source error: Document feeder out of documents" },
        { "jam on page 2", [](auto& d) { d.readFailures[1] = TScanStatus::Jammed; }, feeder, { "binary 1" },
            "Scanner source error: Document feeder jammed" },
        { "I/O error at page 3", [](auto& d) { d.startFailures[2] = TScanStatus::IoError; }, feeder,
            { "binary 1", "binary 1" }, "Scanner source error: Error during device I/O" },
    };
    StartWatcher();
    int n = 0;
    for (const Case& c : cases) {
        source->devices["fake:0"] = FeederDevice(12);
        if (c.script)
            c.script(source->devices["fake:0"]);
        connection.Clear();
        const std::string id = "e" + std::to_string(n++);
        std::vector<std::string> expected = { ParsingOkReply(id) };
        expected.insert(expected.end(), c.pagesThenError.begin(), c.pagesThenError.end());
        expected.push_back(ErrorReply(id, c.error));
        expected.push_back(LastReply(id));
        EXPECT_THAT(Scan(id, c.params), ElementsAreArray(expected)) << c.what;
    }
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(ScanJobHandlerTest, PdfPagesAreSizedByTheResolutionOfEachAxisTheDeviceUsed)
{
    // The device keeps its own vertical resolution beside the one that was set.
    FakeScannerSource::Device d = FeederDevice(0);
    d.numbers["y-resolution"] = 150;
    d.pages.push_back(ColourPage(300, 150));
    source->devices["fake:0"] = d;
    StartWatcher();
    std::vector<std::string> payloads;
    const Json pdf = { { "scanner_name", "fake:0" }, { "resolution", 300 }, { "output_image_format", 3 } };
    EXPECT_THAT(Scan("p", pdf, &payloads), ElementsAre(ParsingOkReply("p"), "binary 1", "binary 0", LastReply("p")));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(PdfMediaBox(payloads[0]), "72x72") << "one inch on each axis";
}

TEST_F(ScanJobHandlerTest, RefusalsBeforeScanning)
{
    StartWatcher();
    EXPECT_THAT(Scan("p", Json { { "resolution", 300 } }),
        ElementsAre(ErrorReply("p", "Scanner name is required"), LastReply("p")));
    connection.Clear();
    const std::string saved = Branding().productName;
    MutableBranding().productName = "Varnel Print";
    EXPECT_THAT(
        Scan("v", kFeederPng), ElementsAre(ErrorReply("v", "Feature not supported for Varnel"), LastReply("v")));
    MutableBranding().productName = saved;
    EXPECT_THAT(source->Calls(), ::testing::Not(::testing::Contains("open fake:0")));
}

TEST_F(ScanJobHandlerTest, WithoutAWatcherTheScanIsRefused)
{
    EXPECT_THAT(Scan("w", kFeederPng),
        ElementsAre(ErrorReply("w", "Could not establish a connection with scanner. Check if TWAIN is installed"),
            LastReply("w")));
    delete source;
}

TEST_F(ScanJobHandlerTest, ASecondScanOnABusyDeviceFailsAtOnce)
{
    source->devices["fake:0"].holdReads = true;
    StartWatcher();
    DeliverText(ScanJobRequest("a", kFeederPng));
    ASSERT_TRUE(source->WaitForHeldRead(std::chrono::seconds(10)));
    EXPECT_THAT(Scan("b", kFeederPng),
        ElementsAre(ParsingOkReply("b"), ErrorReply("b", "Could not start scan job. Device busy"), LastReply("b")));
    EXPECT_TRUE(dispatcher->HasHandler("a"));
    // The scanner list is answered while the scan holds the scanner thread.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THAT(watcher->GetScanners(), ElementsAre("fake:0"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

TEST_F(ScanJobHandlerTest, AConnectionEndingMidScanCancelsItAndReleasesTheHandler)
{
    source->devices["fake:0"].holdReads = true;
    StartWatcher();
    DeliverText(ScanJobRequest("m", kFeederPng));
    ASSERT_TRUE(source->WaitForHeldRead(std::chrono::seconds(10)));
    EndConnection();
    gui.Drain();
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    // The watcher's thread closes the device on its own, soon after.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source->CallCount("close") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<std::string> calls = source->Calls();
    EXPECT_THAT(calls, ::testing::Contains("cancel"));
    EXPECT_EQ(calls.back(), "close");
    gui.Drain();
    EXPECT_THAT(ReplySummary(connection, "m"), ElementsAre(ParsingOkReply("m")));
}

// Releasing a scan never waits for the device on the GUI thread, wherever the scan is: its
// backend gives up a read slowly, it is still opening the device, or still listing to find it.
// The next scan of the device, from another page at once, runs after the device was closed.
TEST_F(ScanJobHandlerTest, ReleasingAScanLeavesTheGuiThreadFreeAndTheNextScanFollowsTheClose)
{
    struct Case {
        const char* what;
        std::function<void(FakeScannerSource&)> script;
        std::string awaitCall; // the scan is released once the source was asked this
    };
    delete source; // each case makes its own
    const std::chrono::milliseconds slow { 1500 };
    const std::vector<Case> cases = {
        { "a read whose cancel is slow",
            [&](FakeScannerSource& s) {
                s.devices["fake:0"].holdReads = true;
                s.devices["fake:0"].cancelTime = slow;
            },
            "cancel?" },
        { "an open that is slow", [&](FakeScannerSource& s) { s.devices["fake:0"].openTime = slow; }, "open fake:0" },
        { "a listing that is slow", [&](FakeScannerSource& s) { s.listTime = slow; }, "list" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source = new FakeScannerSource;
        source->devices["fake:0"] = FeederDevice(12);
        c.script(*source);
        StartWatcher();
        // With a slow listing the scan comes while the first one runs, and waits for it.
        if (c.awaitCall != "list") {
            ASSERT_TRUE(watcher->WaitForListing(std::chrono::seconds(10)));
        }

        auto page = std::make_shared<FakeConnection>();
        auto pageDispatcher
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *page);
        gui.Invoke([&] { page->DeliverText(ScanJobRequest("first", kFeederPng)); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto reached = [&] {
            if (c.awaitCall == "cancel?")
                return source->WaitForHeldRead(std::chrono::milliseconds(1));
            return source->CallCount(c.awaitCall) > 0;
        };
        while (!reached() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(reached());

        // The page goes: its dispatcher releases the handler on the GUI thread.
        const auto released = std::chrono::steady_clock::now();
        gui.Invoke([&] { page->End(); });
        pageDispatcher.reset();
        gui.Drain();
        EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(50));

        // Handles read the hold when they open: the first one, open by now, keeps it; the next
        // one reads on.
        if (c.awaitCall == "cancel?") {
            source->devices["fake:0"].holdReads = false;
            source->devices["fake:0"].cancelTime = {};
        }
        connection.Clear();
        EXPECT_THAT(Scan("next", kFeederPng),
            ElementsAre(ParsingOkReply("next"), "binary 1", "binary 1", "binary 1", "binary 0", LastReply("next")));
        EXPECT_THAT(ReplySummary(*page, "first"), ElementsAre(ParsingOkReply("first")));
        // The first scan's device (if it was opened) was closed before the next one opened it.
        const std::vector<std::string> calls = source->Calls();
        const auto opens = std::count(calls.begin(), calls.end(), "open fake:0");
        const auto lastOpen = std::find(calls.rbegin(), calls.rend(), "open fake:0");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), opens);
        if (opens == 2) {
            EXPECT_EQ(*std::next(lastOpen), "close");
        }
        watcher.reset();
    }
}

// The failure of a scan arrives as a posted event, outside the dispatcher: the page has its error
// and last reply before the box opens, and closing the page while the box is open frees nothing
// that is still in use (run under ASan).
TEST_F(ScanJobHandlerTest, PageThatClosesWhileTheErrorBoxIsOpenHasHadItsReplies)
{
    StartWatcher();
    std::vector<std::string> sentWhenTheBoxOpened;
    prompter.whileOpen = [&](const std::string&) {
        sentWhenTheBoxOpened = ReplySummary(connection, "x");
        EndConnection();
        RunQueuedInNestedLoop();
    };
    DeliverText(ScanJobRequest("x", Json { { "scanner_name", "FAKE:0" }, { "resolution", 50 } }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (prompter.AskedSoFar().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gui.Drain();
    ASSERT_EQ(prompter.AskedSoFar().size(), 1u);
    const std::string error = "Could not start scan job. No scanner is named \"FAKE:0\"";
    EXPECT_EQ(prompter.AskedSoFar()[0].text, error);
    EXPECT_THAT(sentWhenTheBoxOpened, ElementsAre(ParsingOkReply("x"), ErrorReply("x", error), LastReply("x")));
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

// The source's initialisation is never waited for on the GUI thread: what it ends with reaches
// the scans that asked meanwhile.
TEST_F(ScanJobHandlerTest, WithoutScannerAccessScansAreRefused)
{
    source->failInit = true;
    source->holdInit = true;
    const TInitRelease release { source };
    StartWatcher();
    DeliverText(ScanJobRequest("before", kFeederPng));
    source->ReleaseInit();
    ASSERT_TRUE(WaitForLastReply(connection, "before"));
    gui.Drain();
    const std::string noAccess = "Could not establish a connection with scanner. Check if TWAIN is installed";
    EXPECT_THAT(ReplySummary(connection, "before"),
        ElementsAre(ParsingOkReply("before"), ErrorReply("before", noAccess), LastReply("before")));
    // Once the failure is known, a scan is refused before it is parsed, as without a watcher.
    EXPECT_TRUE(watcher->AccessFailed());
    EXPECT_THAT(Scan("after", kFeederPng), ElementsAre(ErrorReply("after", noAccess), LastReply("after")));
    EXPECT_THAT(watcher->GetScanners(), ElementsAre());
    EXPECT_THAT(source->Calls(), ::testing::Not(::testing::Contains("list")));
    // The start's failure is told once, for the event log.
    std::lock_guard lock(accessFailuresLock);
    EXPECT_THAT(accessFailures, ElementsAre("Twain is not installed."));
}

TEST_F(ScanJobHandlerTest, TheStartDoesNotWaitForTheSourceAndScansAskedMeanwhileAreServedAfterIt)
{
    source->holdInit = true;
    const TInitRelease release { source };
    const auto before = std::chrono::steady_clock::now();
    StartWatcher();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    DeliverText(ScanJobRequest("early", kFeederPng));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THAT(ReplySummary(connection, "early"), ElementsAre(ParsingOkReply("early")));
    source->ReleaseInit();
    ASSERT_TRUE(WaitForLastReply(connection, "early"));
    gui.Drain();
    EXPECT_THAT(ReplySummary(connection, "early"),
        ElementsAre(ParsingOkReply("early"), "binary 1", "binary 1", "binary 1", "binary 0", LastReply("early")));
}

TEST_F(ScanJobHandlerTest, ASourceThatNeverStartsAnswersWithinTheListingDeadline)
{
    source->holdInit = true;
    const TInitRelease release { source };
    watcher
        = std::make_unique<TScannersWatcher>(std::unique_ptr<ScannerSource>(source), std::chrono::milliseconds(300));
    scanning.SetScannersWatcher(watcher.get());
    const auto asked = std::chrono::steady_clock::now();
    DeliverText(ScanJobRequest("t", kFeederPng));
    ASSERT_TRUE(WaitForLastReply(connection, "t", std::chrono::seconds(10)));
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(3));
    gui.Drain();
    EXPECT_THAT(ReplySummary(connection, "t"),
        ElementsAre(ParsingOkReply("t"), ErrorReply("t", "Could not start scan job. Listing the scanners timed out"),
            LastReply("t")));
}

// Scans of names that the last listing did not find (repeated ones among them) share listings:
// those asked before the source has started share its first one, the others the one that runs or
// waits when they come. Every page gets the same answer as with a listing of its own.
TEST_F(ScanJobHandlerTest, UnknownNamesShareListingsAndWhatWaitsIsBounded)
{
    source->holdInit = true;
    const TInitRelease release { source };
    StartWatcher();
    const size_t waiting = TScannersWatcher::kMaxWaiting;
    std::vector<std::string> names;
    for (size_t i = 0; i <= waiting; ++i)
        names.push_back("none:" + std::to_string(i % 100));
    for (size_t i = 0; i <= waiting; ++i)
        DeliverText(ScanJobRequest("u" + std::to_string(i), { { "scanner_name", names[i] }, { "resolution", 50 } }));
    // The one past the bound is refused at once.
    const std::string over = "u" + std::to_string(waiting);
    EXPECT_THAT(ReplySummary(connection, over),
        ElementsAre(ParsingOkReply(over),
            ErrorReply(over, "Could not start scan job. Too many scan jobs are waiting for the scanner list"),
            LastReply(over)));
    source->ReleaseInit();
    ASSERT_TRUE(WaitForLastReply(connection, "u" + std::to_string(waiting - 1)));
    gui.Drain();
    EXPECT_EQ(source->CallCount("list"), 1);

    // After the start: requests coming while a listing runs share it.
    source->listTime = std::chrono::milliseconds(20);
    const long listedBefore = source->CallCount("list");
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 1000; ++i)
        DeliverText(ScanJobRequest("v" + std::to_string(i), { { "scanner_name", names[i] }, { "resolution", 50 } }));
    const auto delivered = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(WaitForLastReply(connection, "v999"));
    gui.Drain();
    // One listing at a time, each shared by every request that came while it ran or waited.
    EXPECT_LE(source->CallCount("list") - listedBefore, 2 + delivered / source->listTime);

    std::map<std::string, std::vector<std::string>> replies;
    for (const auto& frame : connection.Frames())
        if (!frame.binary)
            replies[ParseJson(frame.bytes).value("id", "")].push_back(frame.bytes);
    for (size_t i = 0; i < waiting + 1000; ++i) {
        const bool first = i < waiting;
        const std::string id = (first ? "u" : "v") + std::to_string(first ? i : i - waiting);
        const std::string& name = names[first ? i : i - waiting];
        ASSERT_THAT(replies[id],
            ElementsAre(ParsingOkReply(id),
                ErrorReply(id, "Could not start scan job. No scanner is named \"" + name + "\""), LastReply(id)));
    }
    // A listed device still scans.
    EXPECT_THAT(Scan("known", kFeederPng),
        ElementsAre(ParsingOkReply("known"), "binary 1", "binary 1", "binary 1", "binary 0", LastReply("known")));
}

TEST(ScannersWatcher, KeepsTheListOfItsLastListing)
{
    auto source = std::make_unique<FakeScannerSource>();
    source->devices["b:1"] = {};
    source->devices["a:0"] = {};
    TScannersWatcher watcher(std::move(source));
    ASSERT_TRUE(watcher.WaitForListing(std::chrono::seconds(10)));
    EXPECT_THAT(watcher.GetScanners(), ElementsAre("a:0", "b:1"));
}

// ---- page encoding ---------------------------------------------------------------------------

struct EncodeCase {
    int pixelMode, format;
    FREE_IMAGE_FORMAT expect; // FIF_UNKNOWN: a PDF
    unsigned bpp;
};

class EncodePages : public ::testing::TestWithParam<EncodeCase> { };

TEST_P(EncodePages, FollowTheModeAndFormat)
{
    const EncodeCase& c = GetParam();
    const TestBitmap page = MakeRampBitmap(40, 20);
    const TClientScanJobParser settings(Json { { "scanner_name", "x" }, { "resolution", 300 },
        { "pixel_mode", c.pixelMode }, { "output_image_format", c.format } });
    const std::string bytes = EncodeScannedPage(page.get(), settings, 144, 72);
    if (c.expect == FIF_UNKNOWN) {
        ASSERT_EQ(bytes.substr(0, 5), "%PDF-");
        // 40 x 20 pixels at the resolutions really used (144 by 72, not the 300 asked for): 20 x 20 pt.
        EXPECT_EQ(PdfMediaBox(bytes), "20x20");
        return;
    }
    EXPECT_EQ(FormatOf(bytes), c.expect);
    const TestBitmap decoded = DecodeBitmap(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(FreeImage_GetBPP(decoded.get()), c.bpp);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodePages,
    ::testing::Values(EncodeCase { pmColor, ifJPG, FIF_JPEG, 24 }, EncodeCase { pmColor, ifPNG, FIF_PNG, 24 },
        EncodeCase { pmColor, ifTIFF, FIF_TIFF, 24 }, EncodeCase { pmColor, ifPDF, FIF_UNKNOWN, 0 },
        EncodeCase { pmBlackAndWhite, ifJPG, FIF_JPEG, 8 }, EncodeCase { pmBlackAndWhite, ifPNG, FIF_PNG, 1 },
        EncodeCase { pmBlackAndWhite, ifTIFF, FIF_TIFF, 1 }, EncodeCase { pmBlackAndWhite, ifPDF, FIF_UNKNOWN, 0 }));

TEST(EncodeScannedPage, JpegQualityUsesTheLowEightBits)
{
    const TestBitmap page = MakeRampBitmap(200, 200);
    auto sized = [&](int quality) {
        return EncodeScannedPage(page.get(),
            TClientScanJobParser(
                Json { { "scanner_name", "x" }, { "resolution", 300 }, { "jpg_compression_quality", quality } }),
            300, 300)
            .size();
    };
    EXPECT_EQ(sized(356), sized(100));
    EXPECT_EQ(sized(266), sized(10));
    EXPECT_GT(sized(356), sized(266));
}

} // namespace
