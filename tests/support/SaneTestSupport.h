#pragma once

// Support for tests against the SANE test backend: the project's configuration folders, work on
// the scanners watcher's SANE thread with a time-out, and reference scans by scanimage (SANE's own
// frontend) read from PNM, to compare pages pixel by pixel.

#include "TempFolder.h"
#include "TestImages.h"
#include "platform/linux/Process.h"
#include "scanning/ScannersWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

// Under AddressSanitizer the SANE test backend deadlocks in a few per cent of scans: at the end of
// every pass it cancels its reader thread, which by then is often ending, and ASan's slower thread
// end widens the window until the cancelled thread dies holding the loader's lock (the next
// pthread_create then waits forever). Scanning tests are skipped there; PB_SANE_SCANS_UNDER_ASAN=1
// runs them anyway.
#if defined(__SANITIZE_ADDRESS__)
#define PB_SKIP_SANE_SCANS_UNDER_ASAN()                                                                                \
    do {                                                                                                               \
        if (!std::getenv("PB_SANE_SCANS_UNDER_ASAN"))                                                                  \
            GTEST_SKIP() << "the SANE test backend deadlocks its reader thread under ASan";                            \
    } while (false)
#else
#define PB_SKIP_SANE_SCANS_UNDER_ASAN()                                                                                \
    do {                                                                                                               \
    } while (false)
#endif

namespace pb::test {

/// Keeps the test backend loaded past sane_exit, so that its own leaks can be told from ours
/// (SaneLeakSuppressions.cpp).
void KeepSaneTestBackendLoaded();

/// Points libsane at one of the folders of tests/data/sane; call before the first scanner access
/// of the process (libsane reads the folder once).
inline void UseSaneConfig(const std::string& folder)
{
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    KeepSaneTestBackendLoaded();
}

/// 8-bit samples, top row first, RGB or grey.
struct TPixels {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
    bool operator==(const TPixels&) const = default;
};

inline TPixels PixelsOf(FIBITMAP* bitmap)
{
    TPixels p;
    p.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    p.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    p.channels = FreeImage_GetBPP(bitmap) == 8 ? 1 : 3;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = PixelAt(bitmap, static_cast<unsigned>(x), static_cast<unsigned>(y));
            if (p.channels == 1)
                p.data.push_back(static_cast<uint8_t>(c.r));
            else
                p.data.insert(p.data.end(), { uint8_t(c.r), uint8_t(c.g), uint8_t(c.b) });
        }
    return p;
}

/// A PNM image (P4, P5, P6; 16-bit samples keep their high byte; P4's set bits are black; lines
/// longer than their pixels are cut).
inline TPixels ParsePnm(const std::string& bytes)
{
    size_t at = 0;
    auto token = [&] {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    TPixels p;
    const std::string magic = token();
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    const int maxValue = magic == "P4" ? 1 : std::stoi(token());
    ++at; // the one blank before the samples
    p.channels = magic == "P6" ? 3 : 1;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (magic == "P4") {
        const int rowBytes = (p.width + 7) / 8;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.data.push_back((s[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
    } else {
        // scanimage writes padded lines as they come, padding included: the stride is the
        // data's length per line.
        const size_t sampleBytes = maxValue > 255 ? 2 : 1;
        const size_t rowSamples = static_cast<size_t>(p.width) * p.channels;
        const size_t stride = std::max(rowSamples * sampleBytes, (bytes.size() - at) / static_cast<size_t>(p.height));
        for (int y = 0; y < p.height; ++y)
            for (size_t i = 0; i < rowSamples; ++i)
                p.data.push_back(s[y * stride + i * sampleBytes]); // 16-bit PNM is big-endian
    }
    return p;
}

/// scanimage on device with the given options, as PNM; fails the test on an error or after 60 s.
inline TPixels ScanImageReference(const std::string& device, const std::vector<std::string>& options)
{
    TempFolder folder;
    const std::string out = folder.Path() + "/reference.pnm";
    std::vector<std::string> argv = { "scanimage", "-d", device, "--format=pnm", "-o", out };
    argv.insert(argv.end(), options.begin(), options.end());
    TProcessOptions processOptions;
    processOptions.timeout = std::chrono::seconds(60);
    const TProcessResult result = RunProcess(argv, processOptions);
    EXPECT_TRUE(result.Succeeded()) << (result.timedOut ? "scanimage timed out" : result.output);
    std::string bytes;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buffer[65536];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, f))
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes.empty() ? TPixels {} : ParsePnm(bytes);
}

/// Ends the test process at once with a clear message when a scan is stuck: the SANE thread can
/// then never be joined, so the test could not end on its own (the test backend sometimes
/// deadlocks its reader thread).
[[noreturn]] inline void EndStuckScan(const char* what)
{
    std::fprintf(stderr, "FAILED: %s within the time-out; the SANE thread is stuck, ending the test process\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

/// Destroys the watcher (sane_exit on its thread); ends the process with a clear message when
/// that does not end within the time-out. An alarm watches it, since a stuck loader lock would
/// also stop a watching thread from starting.
inline void EndWatcher(std::unique_ptr<TScannersWatcher>& watcher, unsigned timeoutSeconds = 30)
{
    struct sigaction action { };
    action.sa_handler = [](int) {
        static const char text[]
            = "FAILED: the scanners watcher did not end within the time-out; the SANE thread is stuck\n";
        (void)!::write(2, text, sizeof text - 1);
        ::_exit(1);
    };
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(timeoutSeconds);
    watcher.reset();
    ::alarm(0);
}

/// Runs fn on the watcher's SANE thread and waits for it; ends the process (EndStuckScan) when it
/// has not finished within the time-out. Exceptions of fn reach the caller.
template <typename Fn>
bool RunOnScannerThread(TScannersWatcher& watcher, Fn fn, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    watcher.Queue([done, fn](ScannerSource& source) mutable {
        try {
            fn(source);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(timeout) != std::future_status::ready)
        EndStuckScan("the work on the scanner thread did not finish");
    finished.get();
    return true;
}

} // namespace pb::test
