#pragma once

#include "core/Json.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pb::test {

/// The current environment with the "NAME=value" entries of overrides replacing or adding to it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides);
/// Starts program with args and env (no shell), standard input from /dev/null, standard output
/// and error appended to outputFile; in a process group of its own when ownGroup (so that
/// kill(-pid) ends its children too). Throws std::runtime_error when it cannot be started.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::string>& env, const std::string& outputFile, bool ownGroup = false);

/// A private world for black-box runs of the built program: its own copy of the executable (so
/// the installation folder, the vault and the registry file are the sandbox's), HOME, XDG folders,
/// TMPDIR, a system-store root, a free port, the scripted prompter, the tray state file and the
/// project's SANE configuration (the test backend's devices test:0 and test:1), and none of the
/// machine's CUPS client configuration (the print server is the test's CUPS_SERVER, else none). Every
/// wait is bounded. Removed with everything in it at destruction (a running program is killed).
/// The system-store root (PB_SYSTEM_ROOT) is also the stand-in for elevation: the program writes
/// the stores under it itself, so runs as a normal user need no pkexec and no root.
class ProgramSandbox {
public:
    explicit ProgramSandbox(const std::string& programPath);
    ~ProgramSandbox();
    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    struct Result {
        int exitStatus = -1; ///< -1 when killed or timed out
        std::string output;
    };

    /// Runs the program with args and waits for it to end.
    Result Run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// Starts the program in the background with args.
    void Start(const std::vector<std::string>& args = {});
    /// Waits until the tray state's server item says it runs; false on time-out or exit.
    bool WaitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Sends a signal to the background program.
    void Signal(int signal);
    /// Waits for the background program to end: its exit status, -1 on time-out (it is then killed).
    int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Running() const { return m_pid > 0; }
    /// The background program's process id, -1 when none runs.
    pid_t Pid() const { return m_pid; }

    /// The answers of the scripted prompter (buttons and site answers), for the next runs.
    void SetScript(const Json& script);
    /// From the next run on, nobody answers: no scripted prompter, no platform chosen for the GUI
    /// toolkit, and display as DISPLAY (empty: none), as a session without a screen has it.
    void SetNobodyAnswers(const std::string& display = "");
    /// Every question the program asked so far, oldest first.
    std::vector<Json> Asked() const;
    /// The tray state the program wrote last (an empty object before).
    Json TrayState() const;
    /// The caption of one tray menu item, "" when unknown.
    std::string TrayCaption(const std::string& item) const;

    int Port() const { return m_port; }
    const std::string& Root() const { return m_root; }
    const std::string& Home() const { return m_home; }
    const std::string& TempFolder() const { return m_tmp; }
    /// The folder that stands in for "/" in the system-wide trust-store paths.
    const std::string& SystemRoot() const { return m_system; }
    /// The program's data folder (settings, lists, exported certificates), ending in "/".
    std::string DataFolder() const;
    std::string ReadDataFile(const std::string& name) const;
    void WriteDataFile(const std::string& name, const std::string& content) const;
    /// The exported CA certificate's path.
    std::string CaFile() const;
    /// "NAME=value" entries of the program's environment.
    std::vector<std::string> Environment() const;

    /// A TCP port on 127.0.0.1 that nothing listens on right now.
    static int FreePort();

private:
    std::string m_program;
    std::string m_root, m_home, m_data, m_runtime, m_tmp, m_system, m_script, m_tray;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_nobodyAnswers = false;
    std::string m_display;
};

} // namespace pb::test
