#pragma once

// The peak resident memory of a process, for tests that bound what a page can make the program
// hold: the kernel's high-water mark (VmHWM), which a test first resets to the current figure.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

namespace pb::test {

/// How many times the memory of the same work a sanitizer build takes (shadow memory, freed blocks
/// held in quarantine): a bound on peak memory is that many times larger there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr uint64_t kSanitizerMemoryFactor = 8;
#else
inline constexpr uint64_t kSanitizerMemoryFactor = 1;
#endif

/// The figure of key ("VmHWM:") in /proc/<pid>/status in bytes; 0 when it cannot be read.
inline uint64_t StatusFigureOf(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

/// The peak resident memory of process pid (this process by default) in bytes: VmHWM in
/// /proc/<pid>/status; 0 when it cannot be read.
inline uint64_t PeakMemoryOf(pid_t pid = ::getpid())
{
    return StatusFigureOf(pid, "VmHWM:");
}

/// The resident memory of process pid (this process by default) now, in bytes: VmRSS.
inline uint64_t ResidentMemoryOf(pid_t pid = ::getpid())
{
    return StatusFigureOf(pid, "VmRSS:");
}

/// Starts a new peak at the process's present resident memory ("5" into /proc/<pid>/clear_refs);
/// false when the kernel refuses.
inline bool ResetPeakMemory(pid_t pid = ::getpid())
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace pb::test
