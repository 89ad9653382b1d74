// The local secure WebSocket server measured over loopback: connection set-up, ping round trips on
// one and on 64 connections, the upload of one large binary message beside a plain TLS transfer of
// the same bytes, the resident memory of idle connections, and one reply larger than the outbound
// queue's bound.
//
// The server runs in a child process (this program started again with "--serve"), so that its
// memory figures do not include the clients. The parent drives it over a pipe: "rss" answers the
// child's VmRSS and VmHWM in KiB, "reset" resets VmHWM to the current size, "quit" ends it.
// Every loop is bounded in count and in time; the whole run takes well under two minutes (a smoke
// run, PB_BENCH_SMOKE, a few seconds). Exits with 1 when a phase could not run.
#include "BenchSmoke.h"
#include "PlainTlsUpload.h"
#include "TestCertificates.h"
#include "TestServer.h"
#include "TestWsClient.h"
#include "queries/MiscHandler.h"
#include "server/WebSocketFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <latch>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the phases one after another against one server process and gathers their figures as table
// rows. RunAll owns the order: it starts the child through ServerProcess, hands each phase the
// port or the process object, and prints once the child is gone. Phases share nothing but the row
// list and that server, so what one leaves open there can move the memory figures of the next. A
// phase that fails adds a row marked as failed and the run goes on; such a row decides the exit
// code.
extern char** environ;

using namespace pb;
using Clock = std::chrono::steady_clock;

namespace {

// In each SmokeOr pair the first value is for a full run and the second for a smoke run.
const int kConnectRounds = bench::SmokeOr(200, 5);
const int kPingWarmup = bench::SmokeOr(200, 5);
const int kPingSingle = bench::SmokeOr(5000, 20);
const int kPingThreads = bench::SmokeOr(64, 4);
const int kPingPerThread = bench::SmokeOr(300, 5);
const int kIdleConnections = bench::SmokeOr(100, 5);
// Must be a whole number of kFragment and at least two of them, because MakeUploadFrames sets one
// fragment aside for the start and one for the end.
const size_t kUploadSize = bench::SmokeOr<size_t>(256u * 1024 * 1024, 8u * 1024 * 1024);
constexpr size_t kFragment = 1024 * 1024;
const int kUploadRounds = bench::SmokeOr(3, 1);
// Checked between the steps of a loop, never inside one, so a phase can overrun it by the step
// under way; kIoTimeout is what the clients are given for a single step.
constexpr auto kPhaseLimit = std::chrono::seconds(20);
constexpr auto kIoTimeout = std::chrono::seconds(10);
// Has to stay exactly 8 characters: MakeUploadFrames copies 8 bytes of it into the trailer.
const std::string kUploadId = "87654321";
const int kStalledPingBatches = bench::SmokeOr(100, 5);
const auto kStalledPhase
    = bench::SmokeOr<std::chrono::milliseconds>(std::chrono::seconds(3), std::chrono::milliseconds(300));

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// count tells a real result from no samples at all, where both percentiles stay 0.
struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    size_t count = 0;
};

// Takes its own copy of the samples, since it sorts them.
Percentiles Summarise(std::vector<double> samples)
{
    Percentiles out;
    out.count = samples.size();
    if (samples.empty())
        return out;
    std::sort(samples.begin(), samples.end());
    // Picks a sample by rank, without interpolating. With 5 samples p50 is index 2 (2.5 cut down)
    // and p99 is index 4 (4.95 cut down); the clamp keeps the index inside the vector for q up to
    // 1.
    const auto at
        = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    out.p50 = at(0.50);
    out.p99 = at(0.99);
    return out;
}

// ---- server process -----------------------------------------------------------------------------

// Answers a print job with the size of its body, without reading it.
class BodySizeHandler : public TSubscriber {
public:
    BodySizeHandler(SubscriberManager& d, int, const std::string& id, HandlerData data)
        : TSubscriber(d, id)
    {
        // The size counts neither the magic nor the trailer, which is why UploadBench expects 14
        // bytes less than it sent. The one call yields both texts that UploadThroughServer reads,
        // the data reply and the last reply.
        SendData(Json { { "size", data.body->Size() } }, true);
    }
};

// "large_reply": a binary reply of kLargeReply bytes, built here and handed over, then the last
// reply.
const size_t kLargeReply = bench::SmokeOr<size_t>(100u * 1024 * 1024, 8u * 1024 * 1024);
class LargeReplyHandler : public TSubscriber {
public:
    LargeReplyHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        // The string is passed on as a temporary and the handler keeps no copy of it; a second
        // copy would add its full size to the peak that LargeReplyBench reports.
        SendOwnedBinary(std::string(kLargeReply, 'x'), true);
    }
};

// VmRSS and VmHWM of this process in KiB.
std::pair<long, long> OwnMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = -1;
    long hwm = -1;
    while (std::getline(status, line)) {
        // 6 is the length of the label. atol skips the blanks after it and stops at the unit, so
        // "VmRSS:    5120 kB" gives 5120. A label that is not found leaves its value at -1.
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::atol(line.c_str() + 6);
    }
    return { rss, hwm };
}

// Child side of the pipe protocol: the port comes first on a line of its own, then one line for
// each command except "quit". Anything else written to stdout would be taken by the parent as an
// answer.
int Serve()
{
    TScanningServices scanning;
    test::TestServer server;
    TMiscHandler::Register(server.registry, scanning);
    // The same four bytes open the first fragment in MakeUploadFrames; the two have to change
    // together, or the upload no longer reaches BodySizeHandler.
    server.registry.RegisterBinary(
        0, "cpj\x02", [](SubscriberManager& d, int code, const std::string& id, HandlerData data) {
            return std::unique_ptr<TSubscriber>(new BodySizeHandler(d, code, id, std::move(data)));
        });
    server.registry.Register(1000, "large_reply", FactoryOf<LargeReplyHandler>());
    const int port = server.Start();
    std::printf("%d\n", port);
    // stdout is a pipe here and so fully buffered. Without the flush the port would stay in the
    // buffer while the parent waits for it in its constructor.
    std::fflush(stdout);
    if (port == 0)
        return 1;
    char line[64];
    // Ends with "quit" or when the parent goes away (end of input).
    while (std::fgets(line, sizeof line, stdin)) {
        // fgets keeps the newline, so commands are matched by their beginning.
        const std::string command(line);
        if (command.rfind("rss", 0) == 0) {
            const auto [rss, hwm] = OwnMemory();
            std::printf("%ld %ld\n", rss, hwm);
        } else if (command.rfind("reset", 0) == 0) {
            std::ofstream clear("/proc/self/clear_refs");
            // Writing 5 sets VmHWM back to the current resident size. The stream buffers the
            // write, so only after the flush does good() tell whether the kernel took it.
            clear << "5";
            clear.flush();
            std::printf("%d\n", clear.good() ? 1 : 0);
        } else if (command.rfind("quit", 0) == 0) {
            break;
        } else {
            // Even an unknown command gets a line, as the parent waits for one after each command
            // it sends.
            std::printf("?\n");
        }
        std::fflush(stdout);
    }
    server.Stop();
    return 0;
}

// ---- parent side --------------------------------------------------------------------------------

class ServerProcess {
public:
    // Returns only once the child has printed its port or closed its output. Throws when the pipes
    // or the process cannot be made.
    explicit ServerProcess(const std::string& tempFolder)
    {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2
        // below do not carry the flag and stay open as its stdin and stdout. Were the child to
        // inherit the write end of its own input, it would never see end of input when the parent
        // goes away.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        // The upload files go to a folder of our own.
        std::vector<std::string> env;
        // The inherited TMPDIR is left out before ours is added, since with two entries of one
        // name it would be open which of them the child reads.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                env.emplace_back(*e);
        env.push_back("TMPDIR=" + tempFolder);
        // These pointers lead into the strings of env, so env must be complete by now and stay
        // unchanged until the spawn. The list has to end with a null pointer.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Starts the same binary whatever path or working directory this process was started with.
        char self[] = "/proc/self/exe";
        char serve[] = "--serve";
        char* argv[] = { self, serve, nullptr };
        // posix_spawn returns the error number itself, so rc is tested and not errno.
        const int rc = posix_spawn(&m_pid, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start the server process");
        m_in = ::fdopen(fromChild[0], "r");
        m_out = ::fdopen(toChild[1], "w");
        // A child that ends before it prints a port gives an empty line, which atoi turns into 0,
        // the value RunAll takes as "did not start".
        m_port = std::atoi(ReadLine().c_str());
    }
    ~ServerProcess()
    {
        std::fputs("quit\n", m_out);
        // Closing the pipe also gives the child end of input, a second way out of its command loop
        // besides "quit".
        std::fclose(m_out);
        // Bounded wait, then the child is ended by its id.
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        int status = 0;
        // With WNOHANG waitpid returns 0 as long as the child runs, and its id once it has ended,
        // which also reaps it. Asked every 10 ms, this takes about 15 s at most before the child
        // is killed.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Closed only after the child is gone, so that it cannot write into a pipe nobody holds.
        std::fclose(m_in);
    }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    // One request and one answer, in step: calls from two threads at once could swap their
    // answers. Not for "quit", which the child does not answer. Returns an empty string when the
    // child has closed its output.
    std::string Command(const char* text)
    {
        std::fputs(text, m_out);
        std::fputc('\n', m_out);
        std::fflush(m_out);
        return ReadLine();
    }
    // VmRSS and VmHWM in KiB.
    std::pair<long, long> Memory()
    {
        // Values that cannot be read from the answer stay at -1.
        long rss = -1;
        long hwm = -1;
        std::sscanf(Command("rss").c_str(), "%ld %ld", &rss, &hwm);
        return { rss, hwm };
    }
    bool ResetPeak() { return Command("reset") == "1"; }

private:
    // Strips the line end, so that callers can compare the whole answer, as ResetPeak does with
    // "1".
    std::string ReadLine()
    {
        char line[128] = {};
        if (!std::fgets(line, sizeof line, m_in))
            return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    int m_port = 0;
};

// Connects, upgrades and reads the greeting; false on any failure.
bool OpenSession(test::TestWsClient& client, int port)
{
    if (!client.Connect(port))
        return false;
    // The upgrade names an origin the test server accepts; any answer other than status 101 counts
    // as no session.
    const std::string head = client.Upgrade("/", test::TestWsClient::OriginLine(test::TestServer::kAllowedOrigin));
    if (head.rfind("HTTP/1.1 101", 0) != 0)
        return false;
    // The greeting has to be taken off the connection here, or the next PingOnce would read it as
    // its data reply.
    const auto greeting = client.ReadText();
    return greeting && greeting->find("CONNECTED") != std::string::npos;
}

// One ping: the data reply, then the last reply of the same id.
bool PingOnce(test::TestWsClient& client, int n)
{
    // The id is looked for with its quotes, so a reply to "15" does not pass for one to "5". Both
    // replies are read before returning, which leaves nothing on the connection for the next ping
    // to trip over.
    const std::string id = std::to_string(n);
    if (!client.SendFrame(wsText, R"({"id":")" + id + R"(","type":"ping"})"))
        return false;
    const auto data = client.ReadText();
    if (!data || data->find("pong") == std::string::npos || data->find('"' + id + '"') == std::string::npos)
        return false;
    const auto last = client.ReadText();
    return last && last->find("\"last\":true") != std::string::npos && last->find('"' + id + '"') != std::string::npos;
}

// One line of the printed table. target is text for the reader and is not compared with the
// figure: a missed target does not change the exit code, failed does.
struct Row {
    std::string what;
    std::string figure;
    std::string target;
    bool failed = false; ///< the phase could not run as asked
};

// Takes floating-point conversions only, as both values are passed as double; a format that uses
// just one ignores b. Text beyond 127 bytes is cut off.
std::string Format(const char* format, double a, double b = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void ConnectBench(int port, std::vector<Row>& rows)
{
    std::vector<double> samples;
    const auto end = Clock::now() + kPhaseLimit;
    int failures = 0;
    for (int i = 0; i < kConnectRounds && Clock::now() < end; ++i) {
        // A new client for each round, made before the clock starts and destroyed after the sample
        // is taken, so a sample holds the connect, the upgrade and the greeting but not the
        // closing.
        test::TestWsClient client(kIoTimeout);
        const auto start = Clock::now();
        if (!OpenSession(client, port)) {
            ++failures;
            continue;
        }
        samples.push_back(Micros(Clock::now() - start));
    }
    const auto s = Summarise(samples);
    // Running into the phase limit is no failure: the row then shows the smaller number of
    // connections.
    rows.push_back({ "connect to greeting, " + std::to_string(s.count) + " connections"
            + (failures ? ", " + std::to_string(failures) + " failed" : ""),
        Format("p50 %.0f µs, p99 %.0f µs", s.p50, s.p99), "-", failures > 0 || s.count == 0 });
}

void PingSingleBench(int port, std::vector<Row>& rows)
{
    test::TestWsClient client(kIoTimeout);
    if (!OpenSession(client, port)) {
        rows.push_back({ "ping, 1 connection", "no session", "", true });
        return;
    }
    // These pings are not timed and their results are ignored; a connection that is broken shows
    // in the measured loop.
    for (int i = 0; i < kPingWarmup; ++i)
        PingOnce(client, i);
    std::vector<double> samples;
    samples.reserve(kPingSingle);
    const auto begin = Clock::now();
    const auto end = begin + kPhaseLimit;
    bool failed = false;
    for (int i = 0; i < kPingSingle && Clock::now() < end; ++i) {
        const auto start = Clock::now();
        if (!PingOnce(client, i)) {
            failed = true;
            break;
        }
        samples.push_back(Micros(Clock::now() - start));
    }
    // Covers the whole loop, including the little work between pings. The rate below is count over
    // this time: 5000 pings in 0.5 s give 10000 /s.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const auto s = Summarise(samples);
    rows.push_back(
        { "ping round trip, 1 connection, " + std::to_string(s.count) + " pings" + (failed ? ", one failed" : ""),
            Format("p50 %.0f µs, p99 %.0f µs", s.p50, s.p99), "p50 < 200 µs", failed || s.count == 0 });
    rows.push_back({ "ping requests per second, 1 connection", Format("%.0f /s", s.count / seconds), "-" });
}

void PingParallelBench(int port, std::vector<Row>& rows)
{
    // One vector for each thread, all made up front. The outer vector never grows while threads
    // run and each thread touches only its own entry, so no lock is needed.
    std::vector<std::vector<double>> samples(kPingThreads);
    std::atomic<int> failures { 0 };
    // Counts the ping threads and this one, which therefore goes on only when every thread has
    // finished its attempt to connect.
    std::latch ready(kPingThreads + 1);
    std::latch go(1);
    // Set by this thread after ready and before go is released; the threads read it only after
    // go.wait(), so the latch orders the accesses.
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPingThreads; ++t) {
        threads.emplace_back([&, t] {
            test::TestWsClient client(kIoTimeout);
            const bool open = OpenSession(client, port);
            // Counted down even when the session did not open; otherwise ready would never reach
            // zero and all the others would wait for good.
            ready.count_down();
            go.wait();
            if (!open) {
                ++failures;
                return;
            }
            samples[t].reserve(kPingPerThread);
            for (int i = 0; i < kPingPerThread && Clock::now() < end; ++i) {
                const auto start = Clock::now();
                // Gives each thread its own range of ids: ping 7 of thread 3 is 300007. The ranges
                // stay apart as long as kPingPerThread is below 100000.
                if (!PingOnce(client, t * 100000 + i)) {
                    ++failures;
                    return;
                }
                samples[t].push_back(Micros(Clock::now() - start));
            }
        });
    }
    ready.arrive_and_wait();
    // The clock starts after all connections are up, so set-up time does not enter the rate.
    const auto begin = Clock::now();
    end = begin + kPhaseLimit;
    go.count_down();
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (auto& s : samples)
        all.insert(all.end(), s.begin(), s.end());
    const auto s = Summarise(all);
    rows.push_back({ "ping round trip, " + std::to_string(kPingThreads) + " connections at once, "
            + std::to_string(s.count) + " pings" + (failures ? ", " + std::to_string(failures.load()) + " failed" : ""),
        Format("p50 %.0f µs, p99 %.0f µs", s.p50, s.p99), "-", failures > 0 || s.count == 0 });
    rows.push_back({ "ping requests per second, " + std::to_string(kPingThreads) + " connections",
        Format("%.0f /s", s.count / seconds), "-" });
}

void IdleMemoryBench(ServerProcess& server, std::vector<Row>& rows)
{
    // Lets the server reap the connections of the earlier phases.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // first is VmRSS, the current size. The peak would be no use here, as earlier phases may have
    // raised it already.
    const long before = server.Memory().first;
    std::vector<std::unique_ptr<test::TestWsClient>> clients;
    const auto end = Clock::now() + kPhaseLimit;
    for (int i = 0; i < kIdleConnections && Clock::now() < end; ++i) {
        auto client = std::make_unique<test::TestWsClient>(kIoTimeout);
        if (OpenSession(*client, server.Port()))
            clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = server.Memory().first;
    // Divides by the sessions that opened, not by the number asked for: a growth of 12800 KiB over
    // 100 clients gives 128 KiB each.
    const double perConnection = clients.empty() ? 0 : static_cast<double>(after - before) / clients.size();
    rows.push_back({ "resident memory per idle connection (" + std::to_string(clients.size()) + " open)",
        Format("%.0f KiB", perConnection), "< 256 KiB", clients.empty() });
    // The clients had to stay open until the second reading; from here on they would only add to
    // later phases.
    clients.clear();
}

// The message as fragments that are ready to send: the first (binary, fin=0) carries the magic,
// the last (continuation, fin=1) ends with the 10-byte trailer whose last 8 bytes are the id; the
// ones between are all the same, so one encoded copy serves them all.
struct UploadFrames {
    std::string first;
    std::string middle;
    std::string last;
    size_t middleCount = 0;
};

UploadFrames MakeUploadFrames()
{
    std::string payload(kFragment, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(payload.data()), static_cast<int>(payload.size()));
    std::array<uint8_t, 4> mask {};
    // WebSocket clients must mask their frames. One mask for all of them is what lets the middle
    // frame be encoded once and sent again unchanged.
    RAND_bytes(mask.data(), 4);
    UploadFrames frames;
    std::string first = payload;
    std::memcpy(first.data(), "cpj\x02", 4);
    std::string last = payload;
    // The trailer overwrites the end of the payload and does not lengthen it: two zero bytes, then
    // the id. Every fragment therefore stays kFragment long and the message comes to exactly
    // kUploadSize.
    std::memcpy(last.data() + last.size() - 10, "\0\0", 2);
    std::memcpy(last.data() + last.size() - 8, kUploadId.data(), 8);
    frames.first = EncodeWebSocketFrame(wsBinary, false, first, &mask);
    frames.middle = EncodeWebSocketFrame(wsContinuation, false, payload, &mask);
    frames.last = EncodeWebSocketFrame(wsContinuation, true, last, &mask);
    // 256 MiB make 256 fragments, of which 254 are middle ones; the 8 MiB of a smoke run leave 6.
    frames.middleCount = kUploadSize / kFragment - 2;
    return frames;
}

// Seconds from the first byte sent to the reply, or a negative value on failure.
double UploadThroughServer(int port, const UploadFrames& frames, std::string& reply)
{
    test::TestWsClient client(kIoTimeout);
    if (!OpenSession(client, port))
        return -1;
    // Started after the session is open, so connection set-up is not part of the transfer time.
    const auto start = Clock::now();
    const auto end = start + kPhaseLimit;
    bool ok = client.SendRaw(frames.first);
    // When the phase limit cuts this loop short, the last frame still ends the message properly;
    // the server then reports a smaller size and UploadBench marks the row.
    for (size_t i = 0; ok && i < frames.middleCount && Clock::now() < end; ++i)
        ok = client.SendRaw(frames.middle);
    ok = ok && client.SendRaw(frames.last);
    const auto data = ok ? client.ReadText() : std::nullopt;
    const auto last = data ? client.ReadText() : std::nullopt;
    const auto stop = Clock::now();
    if (!data || !last)
        return -1;
    reply = *data;
    return std::chrono::duration<double>(stop - start).count();
}

void UploadBench(ServerProcess& server, std::vector<Row>& rows)
{
    const UploadFrames frames = MakeUploadFrames();
    // Counts the bytes of the encoded frames, headers included, so that the plain TLS transfer
    // carries as much as the WebSocket one.
    const size_t total = frames.first.size() + frames.middle.size() * frames.middleCount + frames.last.size();
    const double mib = static_cast<double>(kUploadSize) / (1024 * 1024);
    // Less the 4 bytes of magic and the 10 of the trailer: 268435456 - 14 = 268435442 in a full
    // run.
    const std::string expected = "\"size\":" + std::to_string(kUploadSize - 4 - 10);

    // Loopback transfers vary from run to run on a shared machine: the two paths take turns and
    // the best of each counts.
    const bool peakReset = server.ResetPeak();
    // Read after the reset, when peak and current size are level, so that the difference at the
    // end is growth from the uploads.
    const long before = server.Memory().first;
    double viaServer = -1;
    double viaTls = -1;
    bool sizeOk = true;
    // A negative value means no result yet or a failed transfer, and a failed one never replaces a
    // good one: best(-1, 1.2) is 1.2, best(1.2, -1) stays 1.2, best(1.2, 1.0) is 1.0.
    const auto best = [](double current, double sample) {
        return sample > 0 && (current < 0 || sample < current) ? sample : current;
    };
    for (int round = 0; round < kUploadRounds; ++round) {
        std::string reply;
        const double seconds = UploadThroughServer(server.Port(), frames, reply);
        // One bad round marks the upload row, even if the other rounds give a good time.
        sizeOk = sizeOk && seconds > 0 && reply.find(expected) != std::string::npos;
        viaServer = best(viaServer, seconds);
        viaTls = best(viaTls, bench::UploadThroughPlainTls(total, kFragment, kIoTimeout));
    }
    const long peak = server.Memory().second;
    // Without a good round the time is still -1; the rate is then shown as 0 and not as a negative
    // number.
    const double serverRate = viaServer > 0 ? mib / viaServer : 0;
    const double tlsRate = viaTls > 0 ? mib / viaTls : 0;
    const std::string rounds = "best of " + std::to_string(kUploadRounds);
    rows.push_back({ Format("upload %.0f MiB in 1 MiB fragments through the server, ", mib) + rounds
            + (sizeOk ? "" : " (WRONG REPLY)"),
        Format("%.0f MiB/s (%.2f s)", serverRate, viaServer), ">= 1/2 of plain TLS", !sizeOk });
    rows.push_back({ "same bytes through plain OpenSSL TLS (ceiling), " + rounds,
        Format("%.0f MiB/s (%.2f s)", tlsRate, viaTls), "-" });
    rows.push_back({ "server / plain TLS", Format("%.2f", tlsRate > 0 ? serverRate / tlsRate : 0), ">= 0.5" });
    // The kernel's counters are exact to a few pages per thread only; a fall reads as no growth.
    rows.push_back({ std::string("server peak RSS growth during the uploads") + (peakReset ? "" : " (peak not reset)"),
        Format("%.1f MiB", std::max(0.0, static_cast<double>(peak - before) / 1024)), "< 32 MiB" });
}

// One page stops reading while it has asked for many replies; another page's pings go on meanwhile.
void PingBesideStalledBench(int port, std::vector<Row>& rows)
{
    test::TestWsClient stalled(kIoTimeout);
    // Set before OpenSession connects, as TCP settles its window scaling during the handshake. A
    // small buffer makes the server's replies back up sooner.
    stalled.SetReceiveBuffer(4096);
    test::TestWsClient page(kIoTimeout);
    if (!OpenSession(stalled, port) || !OpenSession(page, port)) {
        rows.push_back({ "ping beside a stalled page", "no session", "", true });
        return;
    }
    // Up to 100,000 pings whose replies (about 14 MiB) the stalled page never reads.
    const std::array<uint8_t, 4> mask = { 1, 2, 3, 4 };
    std::string batch;
    for (int i = 0; i < 1000; ++i)
        batch += EncodeWebSocketFrame(wsText, true, R"({"id":")" + std::to_string(i) + R"(","type":"ping"})", &mask);
    std::atomic<bool> stop { false };
    // Sends from a thread of its own, because a send may block once the connection has backed up,
    // and the pings of the other page must go on meanwhile.
    std::thread flood([&] {
        for (int round = 0; round < kStalledPingBatches && !stop && stalled.SendRaw(batch); ++round) { }
    });
    // Pings for a fixed time, long enough for the stalled page's socket buffers to fill; a ping
    // that fails (its reply did not come within the client's time-out) counts with its time.
    std::vector<double> samples;
    bool failed = false;
    const auto end = Clock::now() + kStalledPhase;
    for (int i = 0; Clock::now() < end && !failed; ++i) {
        const auto start = Clock::now();
        failed = !PingOnce(page, i);
        samples.push_back(Micros(Clock::now() - start));
    }
    // stop ends the flood between batches, and the connection is closed before the join for a send
    // still under way. The join has to come before this function returns, since the thread uses
    // stalled, batch and stop by reference.
    stop = true;
    stalled.Close();
    flood.join();
    // Shown beside p99 because a single long stall among thousands of pings would not move the
    // percentiles.
    const double worst = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    const auto s = Summarise(samples);
    rows.push_back({ "ping round trip of one page while another page has stopped reading, " + std::to_string(s.count)
            + " pings" + (failed ? ", the last one failed" : ""),
        Format("p50 %.0f µs, p99 %.0f µs", s.p50, s.p99) + Format(", max %.0f µs", worst), "p99 < 5 ms" });
}

// One page asks for a reply larger than the outbound queue's bound and reads it as it comes.
void LargeReplyBench(ServerProcess& server, std::vector<Row>& rows)
{
    test::TestWsClient client(kIoTimeout);
    if (!OpenSession(client, server.Port())) {
        rows.push_back({ "large reply", "no session", "", true });
        return;
    }
    const bool peakReset = server.ResetPeak();
    const long before = server.Memory().first;
    const auto start = Clock::now();
    uint64_t received = 0;
    const bool sent = client.SendFrame(wsText, R"({"id":"big","type":"large_reply"})");
    // The parts are only counted and not kept, so the client never holds the whole reply.
    const auto head = sent ? client.ReadFrameInParts([&](std::string_view part, uint64_t) { received += part.size(); })
                           : std::nullopt;
    // Taken when the binary frame is complete, before the last reply is read.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto last = head ? client.ReadText() : std::nullopt;
    const long peak = server.Memory().second;
    // Needs the exact byte count, 104857603 in a full run, and the last reply after it; a reply
    // cut short is marked in the row and fails the run.
    const bool whole = head && received == kLargeReply + 3 && last;
    const double mib = static_cast<double>(kLargeReply) / (1024 * 1024);
    rows.push_back({ Format("binary reply of %.0f MiB to a page that reads it", mib) + (whole ? "" : " (NOT WHOLE)"),
        Format("%.0f MiB/s (%.2f s)", mib / seconds, seconds), "-", !whole });
    rows.push_back({ std::string("server peak RSS growth during that reply") + (peakReset ? "" : " (peak not reset)"),
        Format("%.1f MiB", std::max(0.0, static_cast<double>(peak - before) / 1024)),
        Format("< %.0f MiB (the reply, the 64 MiB queue, 8 MiB)", mib + 72) });
}

int RunAll()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set.
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string folderPattern = base + "/pb-server-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
    // character; the real folder name is read back from that buffer.
    std::vector<char> folderBuffer(folderPattern.begin(), folderPattern.end());
    folderBuffer.push_back('\0');
    if (!::mkdtemp(folderBuffer.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string folder = folderBuffer.data();
    std::vector<Row> rows;
    const auto begin = Clock::now();
    {
        // Lives in a block of its own: its destructor waits for the child to end before the
        // folder, where the child puts its upload files, is removed.
        ServerProcess server(folder);
        if (server.Port() == 0) {
            std::fprintf(stderr, "the server did not start\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
        ConnectBench(server.Port(), rows);
        PingSingleBench(server.Port(), rows);
        PingParallelBench(server.Port(), rows);
        IdleMemoryBench(server, rows);
        UploadBench(server, rows);
        PingBesideStalledBench(server.Port(), rows);
        LargeReplyBench(server, rows);
    }
    std::filesystem::remove_all(folder);
    std::printf("| what | figure | target |\n|---|---|---|\n");
    bool failed = false;
    for (const auto& row : rows) {
        std::printf("| %s | %s | %s |\n", row.what.c_str(), row.figure.c_str(), row.target.c_str());
        // One failed row is enough for exit code 1, but all rows are still printed.
        failed = failed || row.failed;
    }
    std::printf("\n%u cores, %.1f s in all\n", std::thread::hardware_concurrency(),
        std::chrono::duration<double>(Clock::now() - begin).count());
    return failed ? 1 : 0;
}

} // namespace

// SIGPIPE is ignored before the roles part, so in both processes a write to a closed pipe or
// socket returns an error and does not end the process.
int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::string(argv[1]) == "--serve")
        return Serve();
    return RunAll();
}
