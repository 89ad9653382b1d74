#pragma once

// Runs a helper program (certutil, update-ca-certificates, openssl) from an argument list, never
// through a shell, and collects what it printed.

#include <chrono>
#include <string>
#include <vector>

namespace pb {

struct TProcessOptions {
    /// "NAME=value" entries set in the child's environment, replacing inherited ones of the
    /// same name; every other variable is inherited.
    std::vector<std::string> environment;
    /// The child is killed when it runs longer (one that this process may no longer signal is
    /// left running and reaped when it ends); zero waits without a limit.
    std::chrono::milliseconds timeout { std::chrono::seconds(60) };
};

struct TProcessResult {
    /// The child's exit code; -1 when it was ended by a signal or the timeout.
    int exitStatus = -1;
    bool timedOut = false;
    /// Standard output and standard error as they came, in one text (capped at 16 MiB).
    std::string output;

    bool Succeeded() const { return exitStatus == 0; }
};

/// Starts argv[0] (searched in PATH when it has no "/") with the arguments argv[1..], standard
/// input from /dev/null, and waits for it to end or for the timeout (a child that ended counts as
/// ended even when something it started still holds its output open). Blocks the calling thread;
/// reentrant. Throws std::runtime_error when argv is empty or the program cannot be started.
TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});

} // namespace pb
