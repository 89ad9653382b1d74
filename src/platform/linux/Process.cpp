#include "platform/linux/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pb {

namespace {

constexpr size_t kOutputCap = 16u << 20;

// An inherited entry is dropped when an override has the same name, and the overrides follow at
// the end. With LANG=de inherited and LANG=C given, the child sees only LANG=C.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> out;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& o : overrides)
            replaced = replaced || nameOf(o) == nameOf(entry);
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// The pointers lead into the given strings, so the vector must stay alive and unchanged until the
// spawn call has returned. The null at the end is what marks the end of argv and environ.
std::vector<char*> CStrings(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options)
{
    if (argv.empty())
        throw std::runtime_error("No program to run");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

    // The child starts with default signal handling and no blocked signals, whatever this
    // process has set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(options.environment);
    std::vector<char*> cArgs = CStrings(args);
    std::vector<char*> cEnv = CStrings(env);
    pid_t pid = 0;
    const int spawnError = ::posix_spawnp(&pid, cArgs[0], &actions, &attr, cArgs.data(), cEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("Cannot start " + argv[0] + ": " + std::strerror(spawnError));
    }

    TProcessResult result;
    const bool limited = options.timeout.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    bool reaped = false;
    // Reaps the child when it has ended; true then.
    const auto ended = [&] {
        if (!reaped) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            reaped = done == pid;
        }
        return reaped;
    };
    char buffer[8192];
    bool outputOpen = true;
    for (;;) {
        if (limited && std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = !ended();
            break;
        }
        if (!outputOpen) {
            // The output ended; the child may still run.
            if (ended())
                break;
            if (!limited) {
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p { pipeFds[0], POLLIN, 0 };
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // A child that ended while something it started keeps the output open is done.
            if (ended())
                break;
            continue;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outputOpen = false; // every writer closed its end
            continue;
        }
        if (result.output.size() < kOutputCap)
            result.output.append(buffer, std::min(static_cast<size_t>(n), kOutputCap - result.output.size()));
    }
    ::close(pipeFds[0]);
    if (result.timedOut) {
        if (::kill(pid, SIGKILL) == 0) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        } else {
            // A child that now runs with other rights (a launcher that became the program it
            // started as root) cannot be ended from here: it is reaped whenever it ends.
            try {
                std::thread([pid] {
                    int ignored = 0;
                    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) { }
                }).detach();
            } catch (const std::system_error&) {
                // Without a thread it stays a zombie until this process ends.
            }
        }
    } else if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

} // namespace pb
