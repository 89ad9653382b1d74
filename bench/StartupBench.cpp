// Start-up: from exec of the program to the first completed greeting on a loopback client, with
// the certificate authority already made and the spare server key that a previous run leaves
// behind (the usual start), over 20 runs; then the resident memory of the idle program, in all and
// by mapping (each library's file, the heap, anonymous memory). Runs the built program in a
// private sandbox.
//
//   build-rel/bench/startup_bench [runs]

#include "BenchSmoke.h"
#include "ProgramSandbox.h"
#include "TestWsClient.h"

#include "certificates/CertificateDefaults.h"
#include "core/FileUtils.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pb::test;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of a process in KiB.
long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Resident memory of a process in KiB by what is mapped: a file's name (a library's file, all of its
// mappings together), "[heap]", "[stack]", or "[anonymous]"; largest first.
std::vector<std::pair<std::string, long>> ResidentKiBByMapping(pid_t pid)
{
    std::map<std::string, long> sums;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string current = "[anonymous]";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            sums[current] += std::stol(line.substr(4));
            continue;
        }
        // A mapping's first line: address range, permissions, offset, device, inode, [path].
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        if (!(fields >> range >> perms >> offset >> device >> inode) || range.find('-') == std::string::npos
            || device.find(':') == std::string::npos)
            continue;
        std::getline(fields >> std::ws, path);
        current = path.empty() ? "[anonymous]" : std::filesystem::path(path).filename().string();
        if (current.empty())
            current = path;
    }
    std::vector<std::pair<std::string, long>> out(sums.begin(), sums.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

bool Greeted(int port)
{
    TestWsClient client(std::chrono::milliseconds(2000));
    if (!client.Connect(port))
        return false;
    if (client.Upgrade("/", TestWsClient::OriginLine("https://bench.example")).find(" 101 ") == std::string::npos)
        return false;
    const auto text = client.ReadText();
    return text && text->find("CONNECTED") != std::string::npos;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(20, 1);
    ProgramSandbox sandbox(PB_PROGRAM_PATH);
    if (sandbox.Run({ "--Port=" + std::to_string(sandbox.Port()) }).exitStatus != 0)
        return 1;
    // The first start makes the certificate authority; it is not measured.
    sandbox.Start();
    if (!sandbox.WaitUntilServing())
        return 1;
    sandbox.WriteDataFile("allow_list", "bench.example\r\n");
    // Each run, like a real one, lives until it has made the spare key of the next start.
    const std::string spareKey
        = sandbox.DataFolder() + "tmp/" + std::filesystem::path(pb::GetSpareServerKeyFilePath()).filename().string();
    auto stopWhenIdle = [&] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!pb::FileExists(spareKey) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sandbox.Signal(SIGTERM);
        sandbox.WaitForExit();
    };
    stopWhenIdle();

    std::vector<double> millis;
    long idleKiB = -1;
    std::vector<std::pair<std::string, long>> byMapping;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        sandbox.Start();
        bool greeted = false;
        while (!greeted && Clock::now() - start < std::chrono::seconds(20)) {
            greeted = Greeted(sandbox.Port());
            if (!greeted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto end = Clock::now();
        if (!greeted) {
            std::fprintf(stderr, "run %d: no greeting\n", run);
            return 1;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (run == runs - 1) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            idleKiB = ResidentKiB(sandbox.Pid());
            byMapping = ResidentKiBByMapping(sandbox.Pid());
        }
        stopWhenIdle();
    }
    std::printf("start-up to greeting over %d runs: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", runs,
        Percentile(millis, 0.50), Percentile(millis, 0.95), *std::max_element(millis.begin(), millis.end()));
    std::printf("resident memory once idle: %.1f MiB\n", idleKiB / 1024.0);
    std::printf("\n| mapped | resident once idle |\n|---|---|\n");
    for (const auto& [name, kib] : byMapping) {
        if (kib >= 256)
            std::printf("| %s | %.1f MiB |\n", name.c_str(), kib / 1024.0);
    }
    return 0;
}
