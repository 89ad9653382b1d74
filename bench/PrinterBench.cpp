// The printer list on CUPS: SetPrinter("*"), which every job for the default printer runs,
// refreshes the whole list and opens the default printer. A private cupsd with 50 queues (49 raw
// queues and the sample-driver queue as the default); 200 rounds after 10 to warm up; prints a
// Markdown table of p50 / p95 / max.
//
//   build-rel/bench/printer_bench [rounds]

#include "BenchSmoke.h"
#include "PrivateCups.h"

#include "platform/linux/CupsSpoolApi.h"
#include "printing/printer/OSPrinters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double p50, p95, max;
};

Figures Time(int rounds, const std::function<void()>& step)
{
    for (int i = 0; i < 10; ++i)
        step();
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back() };
}

void Row(const char* what, const Figures& f)
{
    std::printf("| %s | %.2f ms | %.2f ms | %.2f ms |\n", what, f.p50, f.p95, f.max);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(200, 1);
    pb::test::TPrivateCupsOptions options;
    options.rawQueues.clear();
    for (int i = 1; i <= 49; ++i)
        options.rawQueues.push_back("BENCH" + std::to_string(i));
    options.driverQueues = { "PPD1" };
    options.defaultQueue = "PPD1";
    pb::test::TPrivateCups cups(options);

    pb::CupsSpoolApi spooler;
    pb::TSpoolerPrinter printer(spooler);
    if (printer.Printers().Count() != 50) {
        std::fprintf(stderr, "expected 50 queues, found %d\n", printer.Printers().Count());
        return 1;
    }
    std::printf("cupsd start: %.1f ms; %d rounds\n\n", cups.StartMilliseconds(), rounds);
    std::printf("| step | p50 | p95 | max |\n|---|---|---|---|\n");
    Row("SetPrinter(\"*\"): refresh and select the default (sample driver)",
        Time(rounds, [&] { printer.SetPrinter("*"); }));
    Row("Refresh with the default selected", Time(rounds, [&] { printer.Refresh(); }));
    Row("SetPrinter of a raw queue, then of the default", Time(rounds, [&] {
        printer.SetPrinter("BENCH25");
        printer.SetPrinter("PPD1");
    }));
    Row("SetPrinter(\"*\") and the papers of the default", Time(rounds, [&] {
        printer.SetPrinter("*");
        printer.PaperSize().SupportedPapers();
    }));
    return 0;
}
