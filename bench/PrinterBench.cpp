// The printer object and the printer lists on CUPS, each on a private cupsd of the tests.
//
// Selection: SetPrinter("*"), which every job for the default printer runs, refreshes the whole
// list and opens the default printer. 50 queues (49 raw queues and the sample-driver queue as the
// default); `rounds` rounds after 10 to warm up.
//
// Lists: "printers_complete_list" at detail levels 0, 2 and 1 through a dispatcher over a
// recording connection (the test GUI thread), with the WMI printer classes over the CUPS printer
// information source and the printer object over CUPS, as the program has them; 10, 50 and 200
// queues (raw queues and the sample-driver queue as the default); `list rounds` rounds after 1 to
// warm up. Each list is timed from its delivery to its last reply, and the part of it that holds
// the GUI thread on its own.
//
// Prints Markdown tables of p50 / p95 / max.
//
//   build-rel/bench/printer_bench [rounds] [list rounds]

#include "BenchSmoke.h"
#include "FakeConnection.h"
#include "PrivateCups.h"
#include "TestGuiExecutor.h"

#include "core/Json.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/linux/CupsPrinterInfoSource.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/info/InfoPrintersHandler.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/printer/OSPrinters.h"
#include "printing/printer/PrinterInfo.h"
#include "prompts/ScriptedPrompter.h"
#include "wmi/WmiProvider.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double p50, p95, max;
};

Figures Time(int warmup, int rounds, const std::function<void()>& step)
{
    for (int i = 0; i < warmup; ++i)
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

void Row(const std::string& what, const Figures& f)
{
    std::printf("| %s | %.2f ms | %.2f ms | %.2f ms |\n", what.c_str(), f.p50, f.p95, f.max);
}

/// A private cupsd with queues raw queues and the sample-driver queue PPD1 as the default.
pb::test::TPrivateCupsOptions Queues(int queues)
{
    pb::test::TPrivateCupsOptions options;
    options.rawQueues.clear();
    for (int i = 1; i < queues; ++i)
        options.rawQueues.push_back("BENCH" + std::to_string(i));
    options.driverQueues = { "PPD1" };
    options.defaultQueue = "PPD1";
    return options;
}

int SelectionRows(int rounds)
{
    pb::test::TPrivateCups cups(Queues(50));
    pb::CupsSpoolApi spooler;
    pb::TSpoolerPrinter printer(spooler);
    if (printer.Printers().Count() != 50) {
        std::fprintf(stderr, "expected 50 queues, found %d\n", printer.Printers().Count());
        return 1;
    }
    std::printf("cupsd start: %.1f ms; %d rounds\n\n", cups.StartMilliseconds(), rounds);
    std::printf("| step | p50 | p95 | max |\n|---|---|---|---|\n");
    Row("SetPrinter(\"*\"): refresh and select the default (sample driver)",
        Time(10, rounds, [&] { printer.SetPrinter("*"); }));
    Row("Refresh with the default selected", Time(10, rounds, [&] { printer.Refresh(); }));
    Row("SetPrinter of a raw queue, then of the default", Time(10, rounds, [&] {
        printer.SetPrinter("BENCH25");
        printer.SetPrinter("PPD1");
    }));
    Row("SetPrinter(\"*\") and the papers of the default", Time(10, rounds, [&] {
        printer.SetPrinter("*");
        printer.PaperSize().SupportedPapers();
    }));
    return 0;
}

/// The three list rows for one number of queues.
int ListRows(int queues, int rounds)
{
    pb::test::TPrivateCups cups(Queues(queues));
    pb::CupsPrinterInfoSource source;
    pb::CupsSpoolApi spooler;
    pb::FakeEventLog log;
    pb::test::TestGuiExecutor gui;
    pb::ScriptedPrompter prompter;
    pb::THandlerRegistry registry;
    pb::TPrintingServices printing;
    pb::TInfoPrintersHandler::Register(registry, printing);
    pb::PrinterInfoSource* previous = pb::SetPrinterInfoSource(&source);
    pb::RegisterPrinterWmiProviders(pb::WmiProviders(), source);
    gui.Invoke([&] { pb::InstallPrinter(std::make_unique<pb::TSpoolerPrinter>(spooler)); });

    // Dispatchers reach their connection through a weak reference, so it is shared.
    const auto sharedConnection = std::make_shared<pb::test::FakeConnection>();
    pb::test::FakeConnection& connection = *sharedConnection;
    std::shared_ptr<pb::TSubscriberManager> dispatcher;
    gui.Invoke([&] {
        dispatcher = pb::TSubscriberManager::Create(
            pb::TDispatcherContext { log, gui, prompter, registry, nullptr }, connection);
    });
    int failures = 0;
    // The time the GUI thread spends on each list (taking its snapshot and queueing it), noted by
    // list and shown after the end-to-end times.
    std::vector<double> guiMs;
    const auto list = [&](int level) {
        connection.Clear();
        pb::Json envelope;
        envelope["id"] = "l";
        envelope["type"] = "printers_complete_list";
        envelope["data"] = pb::DumpJson(pb::Json { { "detail_level", level } });
        const auto start = Clock::now();
        gui.Invoke([&] { connection.DeliverText(pb::DumpJson(envelope)); });
        guiMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The list's worker has sent its replies once it is idle again.
        if (!pb::TInfoPrintersHandler::ListWorkers().WaitIdle(std::chrono::seconds(60)))
            ++failures;
        // One data reply with one entry per queue, then the last reply; nothing else.
        const std::vector<std::string> texts = connection.Texts();
        const pb::Json data = texts.size() == 2 ? pb::ParseJson(texts[0]) : pb::Json();
        if (!data.is_object() || data["type"] != "message" || data["data"]["result"].size() != size_t(queues))
            ++failures;
    };
    for (const int level : { 0, 2, 1 }) {
        guiMs.clear();
        const Figures endToEnd = Time(1, rounds, [&] { list(level); });
        const std::string what = std::to_string(queues) + " queues, detail level " + std::to_string(level);
        Row(what, endToEnd);
        // The warm-up round is not counted.
        guiMs.erase(guiMs.begin());
        std::sort(guiMs.begin(), guiMs.end());
        Row(what + ", on the GUI thread",
            { guiMs[guiMs.size() / 2], guiMs[std::min(guiMs.size() - 1, guiMs.size() * 95 / 100)], guiMs.back() });
    }

    gui.Invoke([&] { connection.End(); });
    dispatcher.reset();
    gui.Drain();
    gui.Invoke([] { pb::FreePrinter(); });
    for (const char* name : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" })
        pb::WmiProviders().Unregister(name);
    pb::SetPrinterInfoSource(previous);
    if (failures > 0)
        std::fprintf(stderr, "%d lists of %d queues were not whole\n", failures, queues);
    return failures > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(200, 1);
    const int listRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : pb::bench::SmokeOr(20, 1);
    if (SelectionRows(rounds) != 0)
        return 1;
    std::printf("\n%d rounds per list\n\n| list | p50 | p95 | max |\n|---|---|---|---|\n", listRounds);
    int result = 0;
    // The smoke run lists the smallest set only.
    for (const int queues : { 10, 50, 200 })
        if (queues == 10 || !pb::bench::SmokeRun())
            result |= ListRows(queues, listRounds);
    return result;
}
