#include "scanning/ScanJobHandler.h"

#include "DispatcherFixture.h"
#include "ScanJobReplies.h"
#include "TestImages.h"
#include "core/Branding.h"
#include "platform/fake/FakeScannerSource.h"

#include <gmock/gmock.h>

#include <chrono>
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
    void StartWatcher()
    {
        watcher = std::make_unique<TScannersWatcher>(std::unique_ptr<ScannerSource>(source));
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
    const std::vector<std::string> calls = source->Calls();
    EXPECT_THAT(calls, ::testing::Contains("cancel"));
    EXPECT_EQ(calls.back(), "close"); // closed before the handler went away
    EXPECT_THAT(ReplySummary(connection, "m"), ElementsAre(ParsingOkReply("m")));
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

TEST(ScannersWatcher, WithoutScannerAccessItCannotBeMade)
{
    auto source = std::make_unique<FakeScannerSource>();
    source->failInit = true;
    try {
        TScannersWatcher watcher(std::move(source));
        FAIL() << "made without scanner access";
    } catch (const TSWException& e) {
        EXPECT_STREQ(e.what(), "Twain is not installed.");
    }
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
