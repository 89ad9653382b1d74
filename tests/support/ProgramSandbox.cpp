/*
 * Runs a copy of the program under test in a temporary folder, with environment variables that
 * turn its home, data, runtime and system folders there. Test and program communicate through
 * files: SetScript writes the prompter's script, Asked reads back what was recorded, and the tray
 * file shows the program's state. Run starts a process and waits for its end, while Start leaves
 * one running in m_pid for WaitUntilServing, Signal and WaitForExit. SpawnProcess and
 * MergedEnvironment are also used by the private print server.
 */
#include "ProgramSandbox.h"

#include "TestFiles.h"
#include "core/AppUtils.h"
#include "core/Branding.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pb::test {

namespace fs = std::filesystem;

namespace {

} // namespace

// The current environment with the overrides in place of entries of the same name. It is read at
// each call, so variables a test has set since, such as CUPS_SERVER, are included.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The "=" is part of the comparison: for HOME the five characters "HOME=" must match, so
        // an override of HOMEPAGE leaves HOME alone.
        for (const auto& o : overrides)
            replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// Returns as soon as the child is started; the caller owns the pid and must wait for it. Program
// must be a path, as posix_spawn does not search PATH.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::string>& env, const std::string& outputFile, bool ownGroup)
{
    std::vector<std::string> argv = { program };
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into the strings of argv and envCopy, so neither vector may change before
    // posix_spawn has returned. The copy is needed because posix_spawn takes non-const char
    // pointers.
    std::vector<char*> argvPtrs, envPtrs;
    for (auto& a : argv)
        argvPtrs.push_back(a.data());
    argvPtrs.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy)
        envPtrs.push_back(e.data());
    envPtrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added: descriptor 1 must be open on the output file before 2 is
    // made its duplicate. O_APPEND keeps what earlier runs wrote to the same file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The attribute's default group is 0, which makes the child leader of a new group with its own
    // pid as number, so kill(-pid) reaches its descendants in that group.
    if (ownGroup)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself; it does not return -1.
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    return pid;
}

namespace {

// Waits for pid up to timeout; its exit status, or -1 (and the child killed) on time-out.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    // A child ended by a signal also gives -1, so callers cannot tell that from a time-out. On
    // every path the child has been reaped, and its pid must not be used again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace

int ProgramSandbox::FreePort()
{
    // Below the kernel's ephemeral range (32768 and up): a port of the system's choice, closed
    // again, could be handed to any other test's socket before the program binds it, and the
    // program would then fall back to another port.
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(20000, 32767);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets a port pass that only has old connections in TIME_WAIT; one with a
        // listening socket still fails to bind.
        const int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        // Binding to all interfaces also rejects a port that is taken on just one address.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(s);
        if (free)
            return port;
    }
    throw std::runtime_error("no free port for the program");
}

ProgramSandbox::ProgramSandbox(const std::string& programPath)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pbsandbox.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    m_home = m_root + "/home";
    m_data = m_home + "/.local/share";
    m_runtime = m_root + "/run";
    m_tmp = m_root + "/tmp";
    m_system = m_root + "/system";
    m_script = m_root + "/prompter.json";
    m_tray = m_root + "/tray.json";
    for (const std::string& folder : { m_home, m_data, m_runtime, m_tmp, m_root + "/bin", m_system + "/etc/ssl/certs",
             m_system + "/usr/share/ca-certificates", m_system + "/etc/ca-certificates/update.d",
             m_system + "/usr/local/share/ca-certificates", m_system + "/etc/cups" })
        fs::create_directories(folder);
    // The runtime folder is for its owner alone (mode 0700), as the XDG rules ask of
    // XDG_RUNTIME_DIR.
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Opening the stream creates the file, which stays empty.
    std::ofstream(m_system + "/etc/ca-certificates.conf").flush();
    // The program runs from a bin folder inside the sandbox and keeps its file name.
    m_program = m_root + "/bin/" + fs::path(programPath).filename().string();
    fs::copy_file(programPath, m_program);
    m_port = FreePort();
    // Needs m_script and m_root. It gives the program a script with nothing but the record path
    // until a test sets its own.
    SetScript(Json::object());
}

ProgramSandbox::~ProgramSandbox()
{
    // The program is killed and reaped before the folder goes, so it cannot write into it during
    // the removal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Only the overrides; Run and Start merge them into the test's own environment. The script, the
// platform and the display depend on SetNobodyAnswers.
std::vector<std::string> ProgramSandbox::Environment() const
{
    // libcups reads client.conf and lpoptions from CUPS_SERVERROOT: an empty folder of the sandbox's.
    // Without a print server of the test's own, the program finds none (a socket nobody listens on)
    // rather than the machine's.
    // An empty value counts as unset for the program and for the GUI toolkit.
    const char* cupsServer = std::getenv("CUPS_SERVER");
    return { "CUPS_SERVER=" + (cupsServer && *cupsServer ? std::string(cupsServer) : m_root + "/cups.sock"),
        "CUPS_SERVERROOT=" + m_system + "/etc/cups", "HOME=" + m_home, "XDG_DATA_HOME=" + m_data,
        "XDG_RUNTIME_DIR=" + m_runtime, "XDG_CONFIG_HOME=" + m_home + "/.config", "TMPDIR=" + m_tmp,
        m_nobodyAnswers ? "QT_QPA_PLATFORM=" : "QT_QPA_PLATFORM=offscreen",
        "PB_PROMPTER_SCRIPT=" + (m_nobodyAnswers ? "" : m_script), "PB_TRAY_STATE_FILE=" + m_tray,
        "PB_SYSTEM_ROOT=" + m_system, "SANE_CONFIG_DIR=" PB_TEST_SANE_CONFIG_DIR, "DISPLAY=" + m_display,
        "WAYLAND_DISPLAY=" };
}

// Takes effect at the next Run or Start, since a running program keeps the environment it was
// started with.
void ProgramSandbox::SetNobodyAnswers(const std::string& display)
{
    m_nobodyAnswers = true;
    m_display = display;
}

// Uses a pid of its own and leaves m_pid alone, so it can run a second instance beside the one
// from Start.
ProgramSandbox::Result ProgramSandbox::Run(const std::vector<std::string>& args, std::chrono::milliseconds timeout)
{
    const std::string output = m_root + "/run-output.txt";
    std::error_code ignored;
    // SpawnProcess appends, so without this the result would include the output of earlier runs.
    fs::remove(output, ignored);
    const pid_t pid = SpawnProcess(m_program, args, MergedEnvironment(Environment()), output);
    Result result;
    result.exitStatus = WaitFor(pid, timeout);
    result.output = ReadText(output);
    return result;
}

void ProgramSandbox::Start(const std::vector<std::string>& args)
{
    if (m_pid > 0)
        throw std::logic_error("the program already runs");
    std::error_code ignored;
    // A tray file left by an earlier run could still say that the server is running, and
    // WaitUntilServing would return too early.
    fs::remove(m_tray, ignored);
    m_pid = SpawnProcess(m_program, args, MergedEnvironment(Environment()), m_root + "/program-output.txt");
}

// Polls the tray file for the status caption, which must begin with the given text; the address
// after it is free.
bool ProgramSandbox::WaitUntilServing(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (TrayCaption("srvStatusMenu").rfind("WebSocket server running on ", 0) == 0)
            return true;
        int status = 0;
        // A program that has ended will not serve any more, so the wait stops at once. This call
        // reaps it, hence the cleared m_pid.
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ProgramSandbox::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

// Gives -1 when nothing runs, on a time-out and for an end by signal. WaitFor kills a program that
// is too slow, so m_pid is cleared in every case and Start may be called again.
int ProgramSandbox::WaitForExit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const int status = WaitFor(m_pid, timeout);
    m_pid = -1;
    return status;
}

void ProgramSandbox::SetScript(const Json& script)
{
    Json full = script;
    // Replaces any "record" of the caller's, because Asked reads this very file.
    full["record"] = m_root + "/asked.jsonl";
    std::ofstream(m_script) << DumpJson(full);
}

// One JSON value per line, in the order written. The list is empty while the file does not exist.
std::vector<Json> ProgramSandbox::Asked() const
{
    std::vector<Json> out;
    std::ifstream in(m_root + "/asked.jsonl");
    for (std::string line; std::getline(in, line);)
        out.push_back(ParseJson(line));
    return out;
}

Json ProgramSandbox::TrayState() const
{
    // The file may be absent or only partly written while the program runs; such a read counts as
    // an empty state, and pollers simply try again.
    try {
        return ParseJson(ReadText(m_tray));
    } catch (const std::exception&) {
        return Json::object();
    }
}

// An unknown item, an item without a caption and an unreadable tray file all give "".
std::string ProgramSandbox::TrayCaption(const std::string& item) const
{
    const Json state = TrayState();
    for (const auto& i : state.value("items", Json::array()))
        if (i.value("name", "") == item)
            return i.value("caption", "");
    return "";
}

std::string ProgramSandbox::DataFolder() const
{
    // The program under test carries this build's brand with its development defaults.
    ApplyBrandingDefaults();
    // Callers append file names directly, so the subfolder has to end with a slash.
    return m_data + GetDataSubFolder();
}

std::string ProgramSandbox::ReadDataFile(const std::string& name) const
{
    return ReadText(DataFolder() + name);
}

void ProgramSandbox::WriteDataFile(const std::string& name, const std::string& content) const
{
    WriteText(DataFolder() + name, content);
}

// Takes the first entry the iterator yields, in no defined order, so it suits a folder holding one
// file. An empty folder gives ""; a missing one makes the iterator throw.
std::string ProgramSandbox::CaFile() const
{
    for (const auto& entry : fs::directory_iterator(DataFolder() + "ca"))
        return entry.path().string();
    return "";
}

} // namespace pb::test
