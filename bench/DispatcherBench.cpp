// Ping requests per second through one dispatcher, with no socket: parsing the envelope, creating
// and releasing the handler, and serialising its two replies; and a ping of 4 MiB, its parse apart
// from what the GUI thread does with it.
#include "core/GuiExecutor.h"
#include "dispatch/Subscriber.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"
#include "prompts/ScriptedPrompter.h"

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace pb;

namespace {

// The benchmark thread plays the GUI thread.
class InlineGui : public GuiExecutor {
public:
    void Invoke(const std::function<void()>& fn) override { fn(); }
    // Runs fn before returning, so work posted for a request ends inside its timed iteration and
    // no event loop is needed.
    void Post(std::function<void()> fn) override { fn(); }
    bool IsGuiThread() const override { return true; }
};

class CountingConnection : public TConnection {
public:
    void SendText(std::string_view t) override { bytes += t.size(), ++frames; }
    void SendBinary(std::string_view data) override { bytes += data.size(), ++frames; }
    void SendParts(bool, std::string first, std::vector<std::string> more) override
    {
        bytes += first.size();
        for (const auto& part : more)
            bytes += part.size();
        ++frames;
    }
    void SetMessageEvents(TextEvent onText, BinaryEvent, EndEvent onEnd) override
    {
        text = std::move(onText);
        end = std::move(onEnd);
    }
    TextEvent text;
    EndEvent end;
    size_t bytes = 0;
    size_t frames = 0;
};

class Ping : public TSubscriber {
public:
    Ping(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        SendData(Json { { "pong", nullptr } }, true);
    }
};

// A dispatcher over a counting connection whose one operation is "ping"; the benchmark's thread
// plays the GUI thread.
struct PingDispatcher {
    PingDispatcher()
    {
        registry.Register(8, "ping", [](SubscriberManager& d, int code, const std::string& id, HandlerData data) {
            return std::unique_ptr<TSubscriber>(new Ping(d, code, id, std::move(data)));
        });
        dispatcher
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *connection);
    }
    ~PingDispatcher() { connection->end(); }

    FakeEventLog log;
    InlineGui gui;
    ScriptedPrompter prompter;
    THandlerRegistry registry;
    // Held by shared_ptr, as every connection is.
    const std::shared_ptr<CountingConnection> connection = std::make_shared<CountingConnection>();
    std::shared_ptr<TSubscriberManager> dispatcher;
};

void BM_PingThroughDispatcher(benchmark::State& state)
{
    PingDispatcher ping;
    const std::string request = R"({"id":"123456","type":"ping","data":"{}"})";
    for (auto _ : state)
        ping.connection->text(TParsedText::Parse(request));
    state.SetItemsProcessed(state.iterations());
    state.counters["frames"] = static_cast<double>(ping.connection->frames);
}
BENCHMARK(BM_PingThroughDispatcher);

// A ping of the largest text message a page may send (4 MiB, nearly all of it a text in its
// parameters): the parse, which its connection's thread does, and what is left for the GUI thread.
std::string LargePing()
{
    const std::string padding(4 * 1024 * 1024 - 64, 't');
    return R"({"id":"123456","type":"ping","data":"{\"text\":\")" + padding + R"(\"}"})";
}

void BM_LargeTextParse(benchmark::State& state)
{
    const std::string request = LargePing();
    for (auto _ : state)
        benchmark::DoNotOptimize(TParsedText::Parse(request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_LargeTextParse)->Unit(benchmark::kMillisecond);

void BM_LargeTextOnGuiThread(benchmark::State& state)
{
    PingDispatcher ping;
    const std::string request = LargePing();
    // Timed by hand, the parse and the release left out; a fixed count of rounds, since each
    // round's parse takes far longer than the part timed.
    for (auto _ : state) {
        auto message = std::make_unique<TParsedText>(TParsedText::Parse(request));
        const auto start = std::chrono::steady_clock::now();
        ping.connection->text(*message);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        message.reset();
    }
}
BENCHMARK(BM_LargeTextOnGuiThread)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

} // namespace

// Google Benchmark's main, with a minimal measuring time first in a smoke run (a later
// --benchmark_min_time on the command line still wins).
int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    char smokeTime[] = "--benchmark_min_time=0.001";
    if (pb::bench::SmokeRun())
        args.insert(args.begin() + 1, smokeTime);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
