// Scans against the SANE test backend (devices test:0 and test:1) with the project's default
// configuration folder: the scanners watcher, the scanner device and the scan-job handler as the
// program runs them, and page assembly compared pixel by pixel with scanimage.

#include "SaneScanFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;

namespace {

// Test-backend pages at 50 dpi: the default area of 80 x 100 mm.
constexpr unsigned kWidth50 = 157, kHeight50 = 196;

using SaneScanTest = SaneScanFixture;

TEST_F(SaneScanTest, ListsTheTestDevicesByTheirSaneNames)
{
    // The listing is made on the watcher's side, not by this call, so the test waits for it before
    // it reads the names.
    ASSERT_TRUE(watcher->WaitForListing(std::chrono::seconds(30)));
    EXPECT_THAT(watcher->GetScanners(), ElementsAre("test:0", "test:1"));
}

TEST_F(SaneScanTest, FeederRunOfThreePagesOnTestZero)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    std::vector<std::string> payloads;
    const Json params = { { "scanner_name", "test:0" }, { "resolution", 50 }, { "output_image_format", 1 },
        { "enable_feeder", true }, { "feeder_count", 3 } };
    // Each page is announced by "binary 1", and a single "binary 0" closes the run before the last
    // reply.
    EXPECT_THAT(Scan("f3", params, &payloads),
        ElementsAre(ParsingOkReply("f3"), "binary 1", "binary 1", "binary 1", "binary 0", LastReply("f3")));
    ASSERT_EQ(payloads.size(), 3u);
    for (const std::string& png : payloads) {
        // The eight signature bytes with which a PNG starts. They contain no zero byte, so
        // comparing with a string literal covers all of them.
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const TestBitmap page = DecodeBitmap(png);
        ASSERT_TRUE(page);
        EXPECT_EQ(FreeImage_GetWidth(page.get()), kWidth50);
        EXPECT_EQ(FreeImage_GetHeight(page.get()), kHeight50);
        // The request names no pixel mode, so this also pins the default: colour, 24 bits per
        // pixel.
        EXPECT_EQ(FreeImage_GetBPP(page.get()), 24u);
    }
}

TEST_F(SaneScanTest, FeederCountZeroTakesTheTenPagesTheFeederHolds)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    const Json params = { { "scanner_name", "test:0" }, { "resolution", 50 }, { "pixel_mode", 0 },
        { "output_image_format", 1 }, { "enable_feeder", true }, { "feeder_count", 0 } };
    const std::vector<std::string> summary = Scan("f0", params);
    // A count of 0 sets no limit, so the run ends when the feeder is empty, which for this backend
    // is after ten pages. The closing replies are the same as for a fixed count.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), "binary 1"), 10);
    EXPECT_THAT(std::vector<std::string>(summary.end() - 2, summary.end()), ElementsAre("binary 0", LastReply("f0")));
}

TEST_F(SaneScanTest, FlatbedScanGivesOnePage)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    // The feeder count is given without enable_feeder and must have no effect: one page, not four.
    const Json params = { { "scanner_name", "test:1" }, { "resolution", 50 }, { "feeder_count", 4 } };
    EXPECT_THAT(Scan("fb", params), ElementsAre(ParsingOkReply("fb"), "binary 1", "binary 0", LastReply("fb")));
}

TEST_F(SaneScanTest, EveryModeAndFormat)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    // The table shows the modes by their depth: 1 gives 24 bits, 0 gives 8, and 2 gives 1. JPEG
    // cannot store 1-bit pixels, so mode 2 comes back with 8 bits there.
    struct Case {
        int mode, format;
        FREE_IMAGE_FORMAT type; // FIF_UNKNOWN: PDF
        unsigned bpp;
    } cases[] = { { 1, 0, FIF_JPEG, 24 }, { 0, 1, FIF_PNG, 8 }, { 1, 2, FIF_TIFF, 24 }, { 1, 3, FIF_UNKNOWN, 0 },
        { 2, 0, FIF_JPEG, 8 }, { 2, 1, FIF_PNG, 1 }, { 2, 2, FIF_TIFF, 1 }, { 2, 3, FIF_UNKNOWN, 0 } };
    int n = 0;
    for (const Case& c : cases) {
        // The connection is not cleared between cases, so each request needs an id of its own for
        // its replies to be told apart.
        const std::string id = "m" + std::to_string(n++);
        std::vector<std::string> payloads;
        const Json params = { { "scanner_name", "test:0" }, { "resolution", 50 }, { "pixel_mode", c.mode },
            { "output_image_format", c.format }, { "dither", 1 } };
        EXPECT_THAT(
            Scan(id, params, &payloads), ElementsAre(ParsingOkReply(id), "binary 1", "binary 0", LastReply(id)));
        ASSERT_EQ(payloads.size(), 1u);
        // A PDF cannot be decoded as a bitmap, so its header and page size are checked instead. A
        // point is 1/72 inch: 157 x 72 / 50 is 226.08 and 196 x 72 / 50 is 282.24, which gives
        // 226x282.
        if (c.type == FIF_UNKNOWN) {
            EXPECT_EQ(payloads[0].substr(0, 5), "%PDF-");
            EXPECT_EQ(PdfMediaBox(payloads[0]), "226x282") << id; // 157 x 196 px at 50 dpi
            continue;
        }
        EXPECT_EQ(FormatOf(payloads[0]), c.type) << id;
        const TestBitmap page = DecodeBitmap(payloads[0]);
        ASSERT_TRUE(page) << id;
        EXPECT_EQ(FreeImage_GetWidth(page.get()), kWidth50) << id;
        EXPECT_EQ(FreeImage_GetBPP(page.get()), c.bpp) << id;
    }
}

TEST_F(SaneScanTest, OnlyTheExactNameSelectsADevice)
{
    // A difference in case, a device that does not exist and a mere prefix of a real name. None
    // may fall back to another device.
    for (const char* name : { "Test:0", "test:9", "test" }) {
        connection.Clear();
        const Json params = { { "scanner_name", name }, { "resolution", 50 } };
        EXPECT_THAT(Scan(name, params),
            ElementsAre(ParsingOkReply(name),
                ErrorReply(name, std::string("Could not start scan job. No scanner is named \"") + name + "\""),
                LastReply(name)));
    }
}

// Ten pages at 300 dpi, each with about 36 times the pixels of a page at 50 dpi (6 x 6), so the
// scan is still running while a test acts on it.
const Json kLongScan = { { "scanner_name", "test:0" }, { "resolution", 300 }, { "output_image_format", 1 },
    { "enable_feeder", true }, { "feeder_count", 0 } };

// Waits for the first page of request id: the scan is then surely running.
void WaitForFirstPage(const FakeConnection& connection, const std::string& id)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The summary is built anew from the frames at each call, so pages that arrived in between are
    // counted.
    auto pages = [&] {
        const std::vector<std::string> summary = ReplySummary(connection, id);
        return std::count(summary.begin(), summary.end(), "binary 1");
    };
    while (pages() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Looked at once more after the loop, because a page may have arrived just as the time ran
    // out.
    if (pages() == 0)
        EndStuckScan("no page arrived");
}

TEST_F(SaneScanTest, ASecondScanOnTheBusyDeviceFailsAtOnce)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    // Delivered first and not waited for. The second request must be turned down because of this
    // one, even if no page has come yet.
    DeliverText(ScanJobRequest("long", kLongScan));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_THAT(Scan("second", { { "scanner_name", "test:0" }, { "resolution", 50 } }),
        ElementsAre(ParsingOkReply("second"), ErrorReply("second", "Could not start scan job. Device busy"),
            LastReply("second")));
    // The refusal must not wait for the long scan to finish, and that scan must survive it: its
    // handler is still there.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(dispatcher->HasHandler("long"));
}

TEST_F(SaneScanTest, AConnectionEndingMidScanCancelsTheScanAndClosesTheDevice)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    DeliverText(ScanJobRequest("long", kLongScan));
    WaitForFirstPage(connection, "long");

    const auto ending = std::chrono::steady_clock::now();
    EndConnection();
    gui.Drain();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(5));
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
    // Counted after the connection ended and the GUI queue was drained. Any frame sent later would
    // raise the number checked below.
    const size_t frames = connection.Frames().size();
    // The device was closed before the handler went: it opens again at once.
    EXPECT_TRUE(RunOnScannerThread(*watcher, [](ScannerSource& source) { EXPECT_NO_THROW(source.Open("test:0")); }));
    // Runs whatever the ending scan may still have queued for the GUI thread, so a late frame
    // would show in the count.
    gui.Drain();
    EXPECT_EQ(connection.Frames().size(), frames);
    const std::vector<std::string> summary = ReplySummary(connection, "long");
    EXPECT_THAT(summary, ::testing::Not(::testing::Contains("binary 0")));
    // Ten pages would mean that the scan ran to its end. Fewer, and no closing "binary 0", show
    // that it was cut short.
    EXPECT_LT(std::count(summary.begin(), summary.end(), "binary 1"), 10);
}

// A page that goes mid-scan is released without the GUI thread waiting for the backend to stop;
// another page's scan of the same device, asked at once, runs after the device was closed.
TEST_F(SaneScanTest, ReleasingAScanLeavesTheGuiThreadFreeAndTheNextScanOfTheDeviceFollows)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    // A second page with its own connection and dispatcher, so it can go away while the fixture's
    // connection stays and asks for the next scan.
    auto page = std::make_shared<FakeConnection>();
    auto pageDispatcher
        = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *page);
    gui.Invoke([&] { page->DeliverText(ScanJobRequest("long", kLongScan)); });
    WaitForFirstPage(*page, "long");

    const auto released = std::chrono::steady_clock::now();
    // The end and the drain are timed together: had the GUI thread waited for the backend to stop,
    // the drain would exceed 50 ms.
    gui.Invoke([&] { page->End(); });
    pageDispatcher.reset();
    gui.Drain();
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(50));
    // Asked at once for the same device, this scan must deliver its page and not "Device busy", so
    // it has to wait for the cancelled one to close.
    EXPECT_THAT(Scan("next", { { "scanner_name", "test:0" }, { "resolution", 50 } }),
        ElementsAre(ParsingOkReply("next"), "binary 1", "binary 0", LastReply("next")));
}

namespace {

/// The SANE source, with an initialisation held until Release and its listings counted.
class HeldCountingSource : public ScannerSource {
public:
    void Init() override
    {
        std::unique_lock guard(m_lock);
        // The predicate makes the order of Release and Init irrelevant: if Release came first, the
        // wait returns at once. The lock is given up before the real initialisation, which needs
        // no shared state of this class.
        m_wake.wait(guard, [this] { return m_released; });
        guard.unlock();
        m_sane.Init();
    }
    std::vector<std::string> ListDevices() override
    {
        // Counted on the thread that lists and read by the test thread, hence the atomic.
        ++listings;
        return m_sane.ListDevices();
    }
    std::unique_ptr<ScannerHandle> Open(const std::string& name) override { return m_sane.Open(name); }
    void Release()
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_wake.notify_all();
    }
    std::atomic<int> listings { 0 };

private:
    SaneScannerSource m_sane;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_released = false;
};

} // namespace

// Scans of unlisted names (repeated ones among them) asked before SANE has started share its first
// listing; each page gets the answer a listing of its own would give.
TEST_F(SaneScanTest, ManyUnknownNamesShareOneListing)
{
    // The fixture's watcher has to end before its place is taken, and the services must then be
    // pointed at the new one, since they hold a plain pointer.
    EndWatcher(watcher);
    // The watcher owns the source; this plain pointer is kept to release it and to read its count,
    // and is valid while the watcher lives.
    auto* source = new HeldCountingSource;
    watcher = std::make_unique<TScannersWatcher>(std::unique_ptr<ScannerSource>(source));
    scanning.SetScannersWatcher(watcher.get());
    constexpr int kRequests = 1000;
    // Every tenth request asks for "Test:0", wrong only in its case. The others run from test:3 to
    // test:51 and repeat after 50, so 1 and 51 both ask for test:3. None matches test:0 or test:1.
    const auto nameOf
        = [](int i) { return i % 10 == 0 ? std::string("Test:0") : "test:" + std::to_string(2 + i % 50); };
    for (int i = 0; i < kRequests; ++i)
        DeliverText(ScanJobRequest("u" + std::to_string(i), { { "scanner_name", nameOf(i) }, { "resolution", 50 } }));
    // Not before the loop has ended: the requests have to pile up while the initialisation is
    // held, or they could not share the first listing.
    source->Release();
    if (!WaitForLastReply(connection, "u" + std::to_string(kRequests - 1), std::chrono::seconds(60)))
        EndStuckScan("the unknown names were not answered");
    gui.Drain();
    EXPECT_LE(source->listings.load(), 2);
    std::map<std::string, std::vector<std::string>> replies;
    // Groups the text frames by request id in the order they came. Binary frames carry no JSON and
    // are left out.
    for (const auto& frame : connection.Frames())
        if (!frame.binary)
            replies[ParseJson(frame.bytes).value("id", "")].push_back(frame.bytes);
    for (int i = 0; i < kRequests; ++i) {
        const std::string id = "u" + std::to_string(i);
        // An id without any reply yields an empty list here, so a lost request fails the match
        // instead of being passed over.
        ASSERT_THAT(replies[id],
            ElementsAre(ParsingOkReply(id),
                ErrorReply(id, "Could not start scan job. No scanner is named \"" + nameOf(i) + "\""), LastReply(id)));
    }
}

TEST_F(SaneScanTest, DeviceOpenedByAnotherUserIsBusy)
{
    std::unique_ptr<ScannerHandle> held;
    // The handle is opened on the scanner thread and is let go there as well, below, so the device
    // is used from one thread throughout.
    ASSERT_TRUE(RunOnScannerThread(*watcher, [&](ScannerSource& source) { held = source.Open("test:1"); }));
    EXPECT_THAT(Scan("b", { { "scanner_name", "test:1" }, { "resolution", 50 } }),
        ElementsAre(ParsingOkReply("b"), ErrorReply("b", "Could not start scan job. Device busy"), LastReply("b")));
    RunOnScannerThread(*watcher, [&](ScannerSource&) { held.reset(); });
}

// ---- frame formats, against scanimage ----------------------------------------------------------

using Value = std::variant<std::string, double>;
struct Option {
    std::string name;
    Value value;
};

struct FrameCase {
    const char* name;
    std::vector<Option> options;
};

class SaneFrames : public ::testing::TestWithParam<FrameCase> {
protected:
    void SetUp() override { UseSaneConfig(PB_SANE_CONFIG_DIR); }
};

// Writes an option as scanimage expects it: text as --mode=Gray, the two switches as
// --three-pass=yes, other numbers as --resolution=50. Without the cast to int, to_string would
// give 50.000000; a fraction would be cut off.
std::string CommandLineOf(const Option& option)
{
    if (const auto* text = std::get_if<std::string>(&option.value))
        return "--" + option.name + "=" + *text;
    const double number = std::get<double>(option.value);
    if (option.name == "three-pass" || option.name == "hand-scanner")
        return "--" + option.name + "=" + (number != 0 ? "yes" : "no");
    return "--" + option.name + "=" + std::to_string(static_cast<int>(number));
}

TEST_P(SaneFrames, AssembleAsScanimageDoes)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    std::vector<Option> options = { { "mode", std::string("Color") }, { "resolution", 50.0 },
        { "test-picture", std::string("Color pattern") } };
    // The options of the case come after the common ones, so a case with mode Gray overrides
    // Color. The command line is built from the same list in the same order, so both sides end
    // with the same settings.
    for (const Option& o : GetParam().options)
        options.push_back(o);

    TPixels ours;
    auto watcher = std::make_unique<TScannersWatcher>(std::make_unique<SaneScannerSource>());
    ASSERT_TRUE(RunOnScannerThread(*watcher, [&](ScannerSource& source) {
        std::unique_ptr<ScannerHandle> handle = source.Open("test:0");
        for (const Option& o : options) {
            // The type held by the variant picks the setter. A refused option stops this function
            // at once, which leaves ours empty.
            const bool set = std::holds_alternative<std::string>(o.value)
                ? handle->SetText(o.name, std::get<std::string>(o.value))
                : handle->SetNumber(o.name, std::get<double>(o.value));
            ASSERT_TRUE(set) << o.name;
        }
        handle->Start();
        const TPageBitmap page = ReadScannedPage(*handle);
        handle->Cancel();
        ours = PixelsOf(page.get());
    }));
    // The watcher ends before scanimage is started, so the two do not use the backend at the same
    // time.
    EndWatcher(watcher);

    std::vector<std::string> arguments;
    for (const Option& o : options)
        arguments.push_back(CommandLineOf(o));
    const TPixels reference = ScanImageReference("test:0", arguments);
    // Guards the comparison: if scanimage had produced nothing, two empty pictures would count as
    // equal.
    ASSERT_GT(reference.width, 0);
    EXPECT_EQ(ours.width, reference.width);
    EXPECT_EQ(ours.height, reference.height);
    EXPECT_EQ(ours.channels, reference.channels);
    // Compared as one condition, so a mismatch prints a short text and not both pixel buffers.
    EXPECT_TRUE(ours.data == reference.data) << "pixels differ";
}

// Colour at 16 bits is left to the unit tests' synthetic frames: with it the test backend wedges
// its reader thread in about one scan in ten on this machine (see SaneTestSupport.h).
INSTANTIATE_TEST_SUITE_P(TestBackendOptions, SaneFrames,
    ::testing::Values(FrameCase { "rgb8", {} }, FrameCase { "grey8", { { "mode", std::string("Gray") } } },
        FrameCase { "threePass", { { "three-pass", 1.0 } } },
        FrameCase { "threePassBGR", { { "three-pass", 1.0 }, { "three-pass-order", std::string("BGR") } } },
        FrameCase { "handScanner", { { "hand-scanner", 1.0 } } }, FrameCase { "paddedLines", { { "ppl-loss", 7.0 } } },
        FrameCase { "grey16", { { "mode", std::string("Gray") }, { "depth", 16.0 } } },
        FrameCase { "lineart", { { "mode", std::string("Gray") }, { "depth", 1.0 } } },
        FrameCase { "greyPaddedLines16", { { "mode", std::string("Gray") }, { "ppl-loss", 3.0 }, { "depth", 16.0 } } },
        FrameCase { "handThreePassPadded", { { "hand-scanner", 1.0 }, { "three-pass", 1.0 }, { "ppl-loss", 5.0 } } }),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
