// One colour page at 300 dpi from the SANE test backend's test:0 through the scan-job handler, as
// PNG and as PDF: time from the request to the page's binary reply, and the process's peak
// resident memory growth during the scan beside the page's raw frame size. In-process: the
// scanners watcher over libsane (configuration bench/sane), a dispatcher over a recording
// connection, the test GUI thread.
//
//   build-rel/bench/scan_bench [runs]

#include "BenchSmoke.h"
#include "FakeConnection.h"
#include "ScanJobReplies.h"
#include "TestGuiExecutor.h"
#include "TestImages.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/linux/SaneScannerSource.h"
#include "prompts/ScriptedPrompter.h"
#include "scanning/ScanJobHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pb;
using namespace pb::test;
using Clock = std::chrono::steady_clock;

namespace {

long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
    double milliseconds = 0;
    long growthKiB = 0;
    size_t pageBytes = 0;
    size_t rawBytes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::SmokeOr(5, 1);
    ::setenv("SANE_CONFIG_DIR", PB_BENCH_SANE_CONFIG_DIR, 1);

    FakeEventLog log;
    TestGuiExecutor gui;
    ScriptedPrompter prompter;
    THandlerRegistry registry;
    TScanningServices scanning;
    TScanJobHandler::Register(registry, scanning);
    TScannersWatcher watcher(std::make_unique<SaneScannerSource>());
    scanning.SetScannersWatcher(&watcher);
    watcher.WaitForListing(std::chrono::seconds(30));

    auto scan = [&](int format, const std::string& id) {
        // Held by shared_ptr, as every connection is.
        const auto sharedConnection = std::make_shared<FakeConnection>();
        FakeConnection& connection = *sharedConnection;
        std::shared_ptr<TSubscriberManager> dispatcher;
        gui.Invoke([&] {
            dispatcher
                = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, connection);
        });
        const Json params = { { "scanner_name", "test:0" }, { "resolution", 300 }, { "pixel_mode", 1 },
            { "output_image_format", format } };
        Run run;
        // Freed heap stays resident; given back first, every page the scan touches counts.
        ::malloc_trim(0);
        const long before = StatusKiB("VmRSS:");
        ResetPeak();
        const auto asked = Clock::now();
        gui.Invoke([&] { connection.DeliverText(ScanJobRequest(id, params)); });
        for (;;) {
            const auto frames = connection.Frames();
            if (std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.binary; }))
                break;
            if (Clock::now() - asked > std::chrono::seconds(120)) {
                std::fprintf(stderr, "no page within 120 s\n");
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        if (!WaitForLastReply(connection, id, std::chrono::seconds(120))) {
            std::fprintf(stderr, "the scan did not end within 120 s\n");
            std::exit(1);
        }
        run.growthKiB = StatusKiB("VmHWM:") - before;
        std::vector<std::string> payloads;
        ReplySummary(connection, id, &payloads);
        run.pageBytes = payloads.empty() ? 0 : payloads[0].size();
        // 80 x 100 mm at 300 dpi, 3 bytes a pixel: what the scanner delivers for the page.
        run.rawBytes = 944u * 1181u * 3u;
        gui.Invoke([&] { connection.End(); });
        dispatcher.reset();
        gui.Drain();
        return run;
    };

    std::printf("| output | time to the page's reply, median (min-max) | peak RSS growth, max | raw frame | growth / "
                "raw | page bytes |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const int format : { 1, 3 }) {
        scan(format, "warm"); // FreeImage, libharu and the allocator warm up
        std::vector<Run> results;
        for (int i = 0; i < runs; ++i)
            results.push_back(scan(format, std::string("r").append(std::to_string(i))));
        std::vector<double> times;
        long growth = 0;
        for (const Run& r : results) {
            times.push_back(r.milliseconds);
            growth = std::max(growth, r.growthKiB);
        }
        std::sort(times.begin(), times.end());
        const double raw = results[0].rawBytes / 1024.0;
        std::printf("| %s | %.0f ms (%.0f-%.0f) | %.1f MiB | %.1f MiB | %.2f | %zu |\n", format == 1 ? "PNG" : "PDF",
            times[times.size() / 2], times.front(), times.back(), growth / 1024.0, raw / 1024.0, growth / raw,
            results[0].pageBytes);
    }
    return 0;
}
