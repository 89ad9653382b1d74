// Print jobs through the built program over loopback TLS, measured side by side in one run:
//   - the last frame of a 1 MiB raw job sent -> the first byte at a network printer's listener,
//     and -> the first byte at the capture listener of a CUPS raw queue (p50, p95 over the runs);
//   - a CUPS state change (a job cancelled with `cancel` while its device holds it) -> the
//     page's job-status reply (p50, p95);
//   - one 256 MiB raw job through the whole path to a network printer, beside the plain TLS upload
//     ceiling, and the program's peak RSS growth meanwhile;
//   - another page's ping round trip while one page's job downloads from a server that trickles
//     and another page's job goes to a network printer that reads 4 KiB a second (p50, p99, max).
// The program runs in a private sandbox with the private cupsd of the tests.
//
//   build-rel/bench/print_job_bench [runs]

#include "BenchSmoke.h"
#include "CaptureListener.h"
#include "LoopbackSocket.h"
#include "PingSampler.h"
#include "PlainTlsUpload.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramSandbox.h"
#include "SlowPrinter.h"
#include "TestHttpServer.h"
#include "TestWsClient.h"

#include "core/Json.h"
#include "server/WebSocketFrame.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pb;
using namespace pb::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kBinary = 0x2;
constexpr size_t kJobSize = 1024 * 1024;
constexpr size_t kFragment = 64 * 1024;
// A smoke run sends one 8 MiB job in place of three of 256 MiB, after one warm-up job.
const size_t kBigJob = bench::SmokeOr<size_t>(256u * 1024 * 1024, 8u * 1024 * 1024);
constexpr size_t kBigFragment = 1024 * 1024;
const int kWarmup = bench::SmokeOr(5, 1);
const int kBigRounds = bench::SmokeOr(3, 1);
// How long another page pings while two pages wait on slow peers, and how often.
const auto kBesideSlowPhase
    = bench::SmokeOr<std::chrono::milliseconds>(std::chrono::seconds(20), std::chrono::seconds(1));
constexpr auto kPingInterval = std::chrono::milliseconds(20);
constexpr auto kIoTimeout = std::chrono::seconds(30);

void Expect(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what);
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

Figures Summarise(std::vector<double> ms)
{
    Expect(!ms.empty(), "no samples");
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back() };
}

long StatusKiB(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Resets the peak resident size of a process of ours to its current size.
bool ResetPeak(pid_t pid)
{
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

class Page {
public:
    explicit Page(int port)
        : m_client(kIoTimeout)
    {
        Expect(m_client.Connect(port), "cannot connect");
        Expect(
            m_client.Upgrade("/", TestWsClient::OriginLine("https://bench.example")).find(" 101 ") != std::string::npos,
            "upgrade refused");
        Expect(m_client.ReadText().has_value(), "no greeting");
    }

    // Sends a binary message in masked fragments of fragment bytes; returns when the last one is
    // written.
    Clock::time_point SendMessage(const std::string& message, size_t fragment)
    {
        for (size_t at = 0; at < message.size(); at += fragment) {
            const bool first = at == 0, fin = at + fragment >= message.size();
            const std::string frame = EncodeWebSocketFrame(
                first ? wsBinary : wsContinuation, fin, std::string_view(message).substr(at, fragment), &m_mask);
            Expect(m_client.SendRaw(frame), "send failed");
        }
        return Clock::now();
    }
    TestWsClient& Client() { return m_client; }

    // Reads the replies of id until one satisfies done; returns it with the time it arrived.
    std::pair<Json, Clock::time_point> ReadUntil(const std::string& id, const std::function<bool(const Json&)>& done)
    {
        while (const auto text = m_client.ReadText()) {
            const Json reply = ParseJson(*text);
            if (reply.value("id", "") != id)
                continue;
            if (reply["type"] == "error")
                throw std::runtime_error("error reply: " + reply["data"].get<std::string>());
            if (done(reply))
                return { reply, Clock::now() };
        }
        throw std::runtime_error("no reply for " + id);
    }
    void ReadUntilLast(const std::string& id)
    {
        ReadUntil(id, [](const Json& reply) { return reply.contains("last"); });
    }

private:
    TestWsClient m_client;
    std::array<uint8_t, 4> m_mask { 1, 2, 3, 4 };
};

std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return bytes;
}

// 1 MiB jobs one after the other; each sample is the time from the last frame written to the
// first byte at listener (its connection number run + warm-up).
Figures FirstByteAfterLastFrame(
    Page& page, int runs, const Json& printer, TCaptureListener& listener, const std::string& data)
{
    std::vector<double> samples;
    const size_t before = listener.Times().size();
    for (int i = 0; i < kWarmup + runs; ++i) {
        const std::string id = "j" + std::to_string(1000000 + i);
        const Clock::time_point sent = page.SendMessage(PrintJobFrame(PrintJobBody(data, printer), id), kFragment);
        page.ReadUntilLast(id);
        Expect(listener.WaitForConnections(before + static_cast<size_t>(i) + 1), "the listener got no job");
        const auto times = listener.Times();
        Expect(times.back().bytes == data.size(), "the listener got " + std::to_string(times.back().bytes) + " bytes");
        if (i >= kWarmup)
            samples.push_back(Ms(times.back().firstByte - sent));
    }
    return Summarise(samples);
}

// Jobs held by a device that never answers, each cancelled once it is followed; each sample is
// the time from the cancel (the spooler has answered it) to the job-status reply that tells it.
Figures StatusAfterCancel(Page& page, int runs, TPrivateCups& cups)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const std::string id = "s" + std::to_string(1000000 + i);
        page.SendMessage(
            PrintJobFrame(PrintJobBody("held", Json { { "type", 1 }, { "name", "STUCK" } }), id), kFragment);
        const auto first
            = page.ReadUntil(id, [](const Json& r) { return r.contains("data") && r["data"].contains("state"); });
        // Let the watcher settle on the job's processing state before the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * (i % 7)));
        cups.RunTool({ "cancel", std::to_string(first.first["data"]["id"].get<int64_t>()) });
        const auto changed = Clock::now();
        const auto told = page.ReadUntil(id, [](const Json& r) {
            return r.contains("data") && r["data"].contains("state") && r["data"]["state-description"] == "DELETED";
        });
        samples.push_back(Ms(told.second - changed));
        page.ReadUntilLast(id);
    }
    return Summarise(samples);
}

struct BigJob {
    std::string first, middle, last; // encoded frames
    size_t middleCount = 0;
    size_t dataLength = 0; // what the printer receives
};

// One print-job message of exactly kBigJob bytes in 1 MiB fragments: the magic and length, then
// raw data (the middle fragments repeat one random MiB), then the printer description and the
// trailer in the last fragment.
BigJob MakeBigJob(int port, const std::array<uint8_t, 4>& mask)
{
    const std::string printer = DumpJson(Json { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", port } });
    const std::string trailer = FrameTrailer("big00001");
    const size_t dataLength = kBigJob - 8 - printer.size() - trailer.size();
    const std::string random = RandomBytes(kBigFragment);
    std::string first = "cpj\x02" + LongWord(static_cast<uint32_t>(dataLength)) + random.substr(0, kBigFragment - 8);
    std::string last = random.substr(0, kBigFragment - printer.size() - trailer.size()) + printer + trailer;
    BigJob job;
    job.first = EncodeWebSocketFrame(wsBinary, false, first, &mask);
    job.middle = EncodeWebSocketFrame(wsContinuation, false, random, &mask);
    job.last = EncodeWebSocketFrame(wsContinuation, true, last, &mask);
    job.middleCount = kBigJob / kBigFragment - 2;
    job.dataLength = dataLength;
    return job;
}

// Another page's pings while one page's job downloads its file from a server that sends a byte
// every 0.5 s and another page's job (3.75 MiB) goes to a network printer that reads 4 KiB a
// second: both wait on workers while the GUI thread serves. Neither job ends within the phase.
TLatencyFigures PingBesideSlowPeers(int port)
{
    TTestHttpServer trickler([](const TTestHttpRequest&) {
        return TTestHttpReply { TTestHttpServer::Response(200, std::string(4096, 'x')), 0, 500 };
    });
    TSlowPrinter printer(4096);
    Page downloading(port), sending(port), pinging(port);
    const Json files = Json::array(
        { { { "file_name", "slow.pdf" }, { "file_type", 5 }, { "file_content_type", 4 }, { "copies", 1 } } });
    const std::string stub
        = DumpJson(Json { { "url", "http://127.0.0.1:" + std::to_string(trickler.Port()) + "/slow.pdf" } });
    const Json kind = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
    downloading.SendMessage(
        PrintJobFrame(
            PrintJobBody(MakeZip({ { "metadata.json", DumpJson(files) }, { "slow.pdf", stub } }), kind), "trickle1"),
        kFragment);
    sending.SendMessage(PrintJobFrame(PrintJobBody(std::string(3840u << 10, 'n'), kind), "slowsend"), kFragment);
    downloading.ReadUntil("trickle1", [](const Json& r) { return r.value("data", Json()) == kParsingOk; });
    sending.ReadUntil("slowsend", [](const Json& r) { return r.value("data", Json()) == kParsingOk; });
    TPingSampler sampler(pinging.Client(), kPingInterval);
    std::this_thread::sleep_for(kBesideSlowPhase);
    const std::vector<double> samples = sampler.Stop();
    Expect(sampler.AllAnswered(), "a ping beside the slow peers got no answer");
    Expect(printer.Received() > 0 && trickler.Connections() > 0, "the slow peers were not reached");
    return SummariseLatencies(samples);
}

void Row(const std::string& what, const std::string& figure, const std::string& target)
{
    std::printf("| %s | %s | %s |\n", what.c_str(), figure.c_str(), target.c_str());
}

std::string Format(const char* format, double a, double b = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

int main(int argc, char** argv)
try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(50, 1);
    // The program inherits CUPS_SERVER from the private server.
    TPrivateCups cups({ { "RAW1" }, {}, "RAW1" });
    int stuckPort = 0;
    const int stuckDevice = ListenOnLoopback(stuckPort, 128);
    cups.RunTool({ "lpadmin", "-p", "STUCK", "-E", "-v", "socket://127.0.0.1:" + std::to_string(stuckPort) });

    ProgramSandbox sandbox(PB_PROGRAM_PATH);
    Expect(sandbox.Run({ "--Port=" + std::to_string(sandbox.Port()) }).exitStatus == 0,
        "the program did not take its port");
    sandbox.Start();
    Expect(sandbox.WaitUntilServing(), "the program does not serve");
    // The loopback address for the downloads of the last phase.
    sandbox.WriteDataFile("allow_list", "bench.example\r\n127.0.0.1\r\n");
    Page page(sandbox.Port());

    const std::string data = RandomBytes(kJobSize);
    TCaptureListener network;
    const Figures toNetwork = FirstByteAfterLastFrame(
        page, runs, Json { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", network.Port() } }, network, data);
    const Figures toQueue
        = FirstByteAfterLastFrame(page, runs, Json { { "type", 1 }, { "name", "RAW1" } }, cups.Capture("RAW1"), data);
    const Figures status = StatusAfterCancel(page, std::max(bench::SmokeOr(5, 1), runs / 2), cups);

    // One big job (256 MiB) to a network printer, taking turns with the plain TLS ceiling; the best of
    // each counts, as loopback transfers vary with the machine's load.
    TCaptureListener big(false);
    const std::array<uint8_t, 4> mask { 5, 6, 7, 8 };
    const BigJob job = MakeBigJob(big.Port(), mask);
    const size_t wire = job.first.size() + job.middle.size() * job.middleCount + job.last.size();
    const pid_t pid = sandbox.Pid();
    const bool peakReset = ResetPeak(pid);
    const long before = StatusKiB(pid, "VmRSS");
    // The best round's phases: uploaded and parsed ("Parsing OK"), first byte and last byte at the
    // printer, "ClientPrintJob done".
    double viaProgram = -1, viaTls = -1;
    double toParsed = 0, toFirstByte = 0, toDone = 0;
    for (int round = 0; round < kBigRounds; ++round) {
        const std::string id = "big00001";
        const auto start = Clock::now();
        Expect(page.Client().SendRaw(job.first), "send failed");
        for (size_t i = 0; i < job.middleCount; ++i)
            Expect(page.Client().SendRaw(job.middle), "send failed");
        Expect(page.Client().SendRaw(job.last), "send failed");
        const auto parsed
            = page.ReadUntil(id, [](const Json& r) { return r.value("data", Json()) == kParsingOk; }).second;
        page.ReadUntilLast(id);
        const auto done = Clock::now();
        Expect(big.WaitForConnections(static_cast<size_t>(round) + 1), "the printer got no job");
        const auto times = big.Times().back();
        Expect(times.bytes == job.dataLength, "the printer got " + std::to_string(times.bytes) + " bytes");
        const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
        if (viaProgram < 0 || seconds(times.end) < viaProgram) {
            viaProgram = seconds(times.end);
            toParsed = seconds(parsed);
            toFirstByte = seconds(times.firstByte);
            toDone = seconds(done);
        }
        const double tls = bench::UploadThroughPlainTls(wire, kBigFragment, kIoTimeout);
        if (tls > 0 && (viaTls < 0 || tls < viaTls))
            viaTls = tls;
    }
    const long peak = StatusKiB(pid, "VmHWM");
    const double mib = static_cast<double>(kBigJob) / (1024 * 1024);
    const TLatencyFigures besideSlow = PingBesideSlowPeers(sandbox.Port());

    std::printf("| what | figure | target |\n|---|---|---|\n");
    Row("1 MiB raw job, last frame sent -> first byte at a network printer, p50 / p95 (" + std::to_string(runs)
            + " jobs)",
        Format("%.1f ms / %.1f ms", toNetwork.p50, toNetwork.p95), "50 ms / 150 ms");
    Row("1 MiB raw job, last frame sent -> first byte at a CUPS raw queue's listener, p50 / p95 ("
            + std::to_string(runs) + " jobs)",
        Format("%.1f ms / %.1f ms", toQueue.p50, toQueue.p95), "50 ms / 150 ms");
    Row("CUPS state change (cancel) -> the page's job-status reply, p50 / p95",
        Format("%.0f ms / %.0f ms", status.p50, status.p95), "p50 300 ms");
    Row(Format("%.0f MiB raw job to a network printer, first byte sent -> last byte at the printer, best of %.0f", mib,
            kBigRounds),
        Format("%.0f MiB/s (%.2f s)", mib / viaProgram, viaProgram), ">= 1/2 of plain TLS");
    Row("same job (best round), first byte sent -> \"Parsing OK\" / -> first byte at the printer / -> \"ClientPrintJob "
        "done\"",
        Format("%.2f s / %.2f s", toParsed, toFirstByte) + Format(" / %.2f s", toDone), "-");
    Row(Format("same bytes through plain OpenSSL TLS (ceiling), best of %.0f", kBigRounds),
        Format("%.0f MiB/s (%.2f s)", mib / viaTls, viaTls), "-");
    Row("program / plain TLS", Format("%.2f", viaTls / viaProgram), ">= 0.5");
    Row(Format("program's peak RSS growth during the %.0f MiB jobs", mib) + (peakReset ? "" : " (peak not reset)"),
        Format("%.1f MiB", std::max(0.0, static_cast<double>(peak - before) / 1024)), "< 32 MiB");
    Row("another page's ping while one page's job downloads from a server sending a byte every 0.5 s and another's "
        "goes to a network printer reading 4 KiB/s, p50 / p99 / max ("
            + std::to_string(besideSlow.count) + " pings)",
        Format("%.2f ms / %.2f ms", besideSlow.p50, besideSlow.p99) + Format(" / %.2f ms", besideSlow.max),
        "p99 < 20 ms");
    ::close(stuckDevice);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "print_job_bench: %s\n", e.what());
    return 1;
}
