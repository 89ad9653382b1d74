// One 1 MiB raw file printed through two printer kinds, timed from the kind's Print call to the
// last byte at the receiving end: the network kind to a loopback listener, and the installed kind
// to a raw queue of a private cupsd, whose socket backend sends to a capture listener. 50 runs
// each after 5 to warm up; prints a Markdown table of p50 / p95 / max.
//
//   build-rel/bench/kinds_bench [runs]

#include "BenchSmoke.h"
#include "CaptureListener.h"
#include "PrivateCups.h"
#include "TempFolder.h"

#include "platform/linux/CupsSpoolApi.h"
#include "printing/documents/FileRAW.h"
#include "printing/kinds/ClientPrintPrinterParser.h"
#include "printing/printer/OSPrinters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace pb;
using namespace pb::test;

namespace {

struct Figures {
    double p50, p95, max;
};

Figures Time(int runs, const std::function<void()>& step)
{
    for (int i = 0; i < 5; ++i)
        step();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back() };
}

void Row(const char* what, const Figures& f, const char* target)
{
    std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %s |\n", what, f.p50, f.p95, f.max, target);
}

void Expect(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(50, 1);
    TempFolder folder;
    std::string data(1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 253);
    std::ofstream(folder / "raw0001", std::ios::binary) << data;
    TJobFileRAW raw;
    raw.Folder = folder.Path();
    raw.FileName = "raw0001";
    raw.Copies = 1;

    TPrivateCupsOptions options;
    options.rawQueues = { "RAW1" };
    options.driverQueues = {};
    options.defaultQueue = "RAW1";
    TPrivateCups cups(options);
    CupsSpoolApi spooler;
    TSpoolerPrinter printer(spooler);

    TCaptureListener network;
    auto networkKind = CreatePrinterParser(4, Json { { "ip", "127.0.0.1" }, { "port", network.Port() } });
    networkKind->Copies = 1;
    std::size_t networkJobs = 0;
    const Figures sent = Time(runs, [&] {
        networkKind->Print(raw, printer);
        Expect(network.WaitForConnections(++networkJobs), "the listener got no connection");
    });
    Expect(network.Received().back() == data, "the listener got other bytes");

    auto installed = CreatePrinterParser(1, Json { { "name", "RAW1" } });
    installed->Copies = 1;
    std::size_t cupsJobs = 0;
    const Figures spooled = Time(runs, [&] {
        printer.SetRawMode(true);
        installed->Print(raw, printer);
        Expect(cups.Capture("RAW1").WaitForConnections(++cupsJobs), "the queue sent nothing");
    });
    Expect(cups.Capture("RAW1").Received().back() == data, "the queue sent other bytes");

    std::printf("| 1 MiB raw file, Print to the last byte | p50 | p95 | max | target |\n|---|---|---|---|---|\n");
    Row("network kind, loopback listener", sent, "< 20 ms");
    Row("installed kind, CUPS raw queue (socket backend)", spooled, "< 150 ms");
    return 0;
}
