/*
 * Runs a cupsd for the tests out of a temporary folder and talks to it through its unix socket.
 * The constructor makes the folders, writes the configuration, points the process's CUPS
 * environment at the private server and starts it, and the destructor undoes this through Stop.
 * Every queue sends to a TCaptureListener on a loopback port, so a test can follow a job from the
 * spool file through its attributes to the bytes a printer would get. The environment and
 * libcups's server setting belong to the whole process, so the order of saving, setting and
 * restoring them matters.
 */
#include "PrivateCups.h"

#include "ProgramSandbox.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "platform/linux/Process.h"

#include <cups/cups.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef PB_SAMPLE_PPD
#error "PB_SAMPLE_PPD names the PPD generated from the sample driver at build time"
#endif

namespace pb::test {

namespace {

// Falls back to the numeric id when the user database has no entry, as in a container run under an
// arbitrary uid.
std::string UserName()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : std::to_string(::getuid());
}

std::string GroupName()
{
    const group* gr = ::getgrgid(::getgid());
    return gr ? gr->gr_name : std::to_string(::getgid());
}

// Probes by connecting and closing again, without a request. A missing socket file and a socket
// nobody listens on both give false. The path has to fit sun_path with its terminating null, which
// is 108 bytes on Linux.
bool CanConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string PrinterBlock(const char* kind, const std::string& name, int port, bool driver)
{
    std::string block = std::string("<") + kind + " " + name + ">\n";
    block += "Info " + name + "\n";
    if (driver)
        block += "MakeModel Generic PostScript Printer\n";
    block += "DeviceURI socket://127.0.0.1:" + std::to_string(port) + "\n";
    // With abort-job a job that cannot be delivered ends as aborted instead of being retried or
    // stopping the queue, so WaitForJobEnd sees a final state. No job sheets means no banner pages
    // around the captured data.
    block += "State Idle\nAccepting Yes\nShared No\nJobSheets none none\nErrorPolicy abort-job\nOpPolicy default\n";
    block += std::string("</") + kind + ">\n";
    return block;
}

/// One HOME for every server of the process: libcups reads HOME once per thread and keeps it,
/// so a folder per server would leave later servers reading the first one's lpoptions.
const std::string& ProcessHome()
{
    static const TempFolder home;
    return home.Path();
}

/// The folder libcups reads client.conf and the system-wide lpoptions from (CUPS_SERVERROOT),
/// empty: the machine's /etc/cups may name another server or another default queue. One for the
/// process, for the same reason as the HOME above.
const std::string& ProcessClientRoot()
{
    static const std::string root = [] {
        const std::string folder = ProcessHome() + "/client-root";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    return root;
}

} // namespace

TPrivateCups::TPrivateCups(TPrivateCupsOptions options)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern holds the
    // real folder name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pbcups.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("private cupsd: mkdtemp failed");
    m_root = pattern;
    // cupsd, its filters and its backends must pass through to the spool folders.
    std::filesystem::permissions(m_root, std::filesystem::perms(0755));
    m_socket = m_root + "/cups.sock";
    m_home = ProcessHome();
    // The home outlives each server, so a default destination that SetUserDefault wrote for an
    // earlier one must go first.
    std::filesystem::remove_all(m_home + "/.cups");
    // These are the folders the configuration names; they must exist before WriteConfiguration
    // writes into etc and etc/ppd.
    for (const char* sub : { "etc/ppd", "spool/tmp", "cache", "state", "log" })
        std::filesystem::create_directories(m_root + "/" + sub);
    WriteConfiguration(options);

    // Saved before the first setenv below. Absent variables are listed apart from empty ones, so
    // that Stop removes the former and sets the latter to "" again.
    for (const char* name : { "CUPS_SERVER", "CUPS_SERVERROOT", "HOME", "LPDEST", "PRINTER" }) {
        if (const char* value = std::getenv(name))
            m_savedEnvironment[name] = value;
        else
            m_unsetEnvironment.push_back(name);
    }
    ::setenv("CUPS_SERVER", m_socket.c_str(), 1);
    ::setenv("CUPS_SERVERROOT", ProcessClientRoot().c_str(), 1);
    ::setenv("HOME", m_home.c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    cupsSetServer(nullptr); // libcups keeps the server it found first; look again
    // The destructor does not run for an object whose constructor throws, so a failed start has to
    // end the server and restore the environment here.
    try {
        Start();
    } catch (...) {
        Stop();
        throw;
    }
}

TPrivateCups::~TPrivateCups()
{
    Stop();
}

void TPrivateCups::WriteConfiguration(const TPrivateCupsOptions& options)
{
    // Root may not be cupsd's user: cupsd then runs its helpers as lp, as installed servers do.
    const bool root = ::getuid() == 0;
    const std::string user = root ? "lp" : UserName();
    const std::string group = root ? "lp" : GroupName();
    // All paths lie under m_root, which keeps this server's state apart from that of an installed
    // one. ServerRoot is also where cupsd looks for printers.conf and the ppd folder written
    // below.
    WriteText(m_root + "/etc/cups-files.conf",
        "ServerRoot " + m_root
            + "/etc\n"
              "RequestRoot "
            + m_root
            + "/spool\n"
              "TempDir "
            + m_root
            + "/spool/tmp\n"
              "CacheDir "
            + m_root
            + "/cache\n"
              "StateDir "
            + m_root
            + "/state\n"
              "ErrorLog "
            + m_root
            + "/log/error_log\n"
              "AccessLog "
            + m_root
            + "/log/access_log\n"
              "PageLog "
            + m_root
            + "/log/page_log\n"
              "Printcap "
            + m_root
            + "/state/printcap\n"
              "User "
            + user + "\nGroup " + group + "\nSystemGroup " + (root ? "root" : group) + "\n");
    // Listening on the unix socket alone takes no TCP port, so several test runs do not collide.
    // SpooledDocument needs the preserved files, JobAttributes the history of ended jobs; MaxJobs
    // 0 sets no limit at which old jobs are dropped.
    WriteText(m_root + "/etc/cupsd.conf",
        "Listen " + m_socket
            + "\n"
              "LogLevel warn\nBrowsing No\nWebInterface No\nPreserveJobFiles Yes\nPreserveJobHistory Yes\n"
              "MaxJobs 0\n"
            + (options.logRequests ? "AccessLogLevel all\n" : "")
            + "<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n");
    std::string printers;
    for (const std::string& name : options.rawQueues) {
        // The listener comes first because its port goes into the queue's DeviceURI.
        m_captures[name] = std::make_unique<TCaptureListener>();
        printers += PrinterBlock(
            name == options.defaultQueue ? "DefaultPrinter" : "Printer", name, m_captures[name]->Port(), false);
    }
    // An empty text is an error only when a driver queue is wanted; raw queues do without the PPD.
    const std::string ppd = ReadText(PB_SAMPLE_PPD);
    if (!options.driverQueues.empty() && ppd.empty())
        throw std::runtime_error("private cupsd: the sample PPD is missing: " + std::string(PB_SAMPLE_PPD));
    for (const std::string& name : options.driverQueues) {
        m_captures[name] = std::make_unique<TCaptureListener>();
        printers += PrinterBlock(
            name == options.defaultQueue ? "DefaultPrinter" : "Printer", name, m_captures[name]->Port(), true);
        // cupsd finds a queue's PPD by the queue's name, so the file name must match the name in
        // printers.conf.
        WriteText(m_root + "/etc/ppd/" + name + ".ppd", ppd);
    }
    WriteText(m_root + "/etc/printers.conf", printers);
}

void TPrivateCups::Start()
{
    const auto started = std::chrono::steady_clock::now();
    // "-f" keeps cupsd in the foreground, so m_pid stays the server's own pid. The group of its
    // own lets EndServer reach filters and backends too. MergedEnvironment({}) hands on the
    // environment as it is now.
    m_pid = SpawnProcess("/usr/sbin/cupsd",
        { "-f", "-c", m_root + "/etc/cupsd.conf", "-s", m_root + "/etc/cups-files.conf" }, MergedEnvironment({}),
        m_root + "/log/cupsd.out", true);
    const auto deadline = started + std::chrono::seconds(10);
    while (!CanConnect(m_socket)) {
        int status = 0;
        // waitpid has reaped the child here, so its pid may be given to another process; m_pid is
        // cleared to keep EndServer from signalling it.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("private cupsd ended at start: " + ReadText(m_root + "/log/cupsd.out")
                + ReadText(m_root + "/log/error_log"));
        }
        // m_pid stays set on this path, so the Stop that follows still ends the server.
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("private cupsd did not answer within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Leaves the capture listeners open: their ports are written in printers.conf and must still
// answer after StartServer.
void TPrivateCups::StopServer()
{
    EndServer();
}

// Does nothing while a server is running. The configuration on disk is used as it stands,
// including queues lpadmin added.
void TPrivateCups::StartServer()
{
    if (m_pid <= 0)
        Start();
}

void TPrivateCups::Freeze()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void TPrivateCups::Thaw()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

// The server ends first, so that it no longer writes into the folder or sends to the listeners
// removed after it. The remove_all calls take an error_code because this also runs in the
// destructor, where an exception would end the process.
void TPrivateCups::Stop()
{
    EndServer();
    m_captures.clear();
    std::error_code gone;
    std::filesystem::remove_all(m_home + "/.cups", gone);
    for (const auto& [name, value] : m_savedEnvironment)
        ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : m_unsetEnvironment)
        ::unsetenv(name.c_str());
    m_savedEnvironment.clear();
    m_unsetEnvironment.clear();
    // Comes after the environment is restored, so that libcups's next look-up finds the caller's
    // server and not this one.
    cupsSetServer(nullptr);
    std::error_code ignored;
    if (!m_root.empty())
        std::filesystem::remove_all(m_root, ignored);
}

void TPrivateCups::EndServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT); // a frozen server ends too
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // The server gets five seconds to end in order, then its whole group is killed. waitpid
        // gives 0 only while the child still runs; the final blocking call reaps the killed one so
        // that no zombie stays.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Filters and backends of the group that outlived the server.
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
    }
}

// Throws std::out_of_range for a queue without a listener.
TCaptureListener& TPrivateCups::Capture(const std::string& queue)
{
    return *m_captures.at(queue);
}

std::string TPrivateCups::SpooledDocument(int jobId) const
{
    char name[32];
    // cupsd names a spooled document by job and document number: job 7 gives /spool/d00007-001. An
    // id of more than five digits is written in full.
    std::snprintf(name, sizeof name, "/spool/d%05d-001", jobId);
    return ReadText(m_root + name);
}

std::map<std::string, std::string> TPrivateCups::JobAttributes(int jobId) const
{
    std::map<std::string, std::string> result;
    // Connects to the socket by name rather than through libcups's default server. The last number
    // limits the connection attempt to 5000 ms.
    http_t* http = httpConnect2(m_socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return result;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    // cupsDoRequest frees the request itself, so only the response is deleted here.
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
            // Separators between groups have no name, and the operation group holds the reply's
            // charset and language, not facts about the job.
            if (!ippGetName(attr) || ippGetGroupTag(attr) != IPP_TAG_JOB)
                continue;
            // ippAttributeString cuts a longer text to fit, so a value holds at most 2047 bytes.
            char value[2048];
            ippAttributeString(attr, value, sizeof value);
            result[ippGetName(attr)] = value;
        }
        ippDelete(response);
    }
    httpClose(http);
    return result;
}

// Polls JobAttributes every 10 ms. An unknown job or an unreachable server gives an empty map,
// which counts as not ended and is asked for again until the timeout.
std::string TPrivateCups::WaitForJobEnd(int jobId, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto attributes = JobAttributes(jobId);
        const auto it = attributes.find("job-state");
        if (it != attributes.end()
            && (it->second == "canceled" || it->second == "aborted" || it->second == "completed"))
            return it->second;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::string TPrivateCups::RunTool(const std::vector<std::string>& argv) const
{
    TProcessOptions options;
    options.environment = { "CUPS_SERVER=" + m_socket, "CUPS_SERVERROOT=" + ProcessClientRoot(), "HOME=" + m_home };
    options.timeout = std::chrono::seconds(30);
    // The administration tools live in /usr/sbin, which a normal user's PATH lacks.
    std::vector<std::string> command = argv;
    // A bare name is looked up in the two folders in turn, so "lpadmin" becomes
    // "/usr/sbin/lpadmin" where that is executable. A name with a slash, or one found in neither
    // folder, is passed on unchanged. argv must hold at least the tool's name.
    if (command.front().find('/') == std::string::npos) {
        for (const char* folder : { "/usr/sbin/", "/usr/bin/" }) {
            if (::access((folder + command.front()).c_str(), X_OK) == 0) {
                command.front() = folder + command.front();
                break;
            }
        }
    }
    const TProcessResult result = RunProcess(command, options);
    if (!result.Succeeded())
        throw std::runtime_error(argv.front() + " failed: " + result.output);
    return result.output;
}

void TPrivateCups::SetUserDefault(const std::string& destination)
{
    // What "lpoptions -d" writes; the tool itself browses the network for a second first.
    std::filesystem::create_directories(m_home + "/.cups");
    WriteText(m_home + "/.cups/lpoptions", "Default " + destination + "\n");
}

void TPrivateCups::AddRawQueue(const std::string& name)
{
    // Kept in a local until lpadmin has succeeded: if RunTool throws, the listener closes and
    // m_captures gains no entry for a queue that does not exist.
    auto capture = std::make_unique<TCaptureListener>();
    // "-E" must follow "-p": there it enables the queue and makes it accept jobs, while before it
    // the option asks for encryption.
    RunTool({ "lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(capture->Port()) });
    m_captures[name] = std::move(capture);
}

std::vector<std::string> TPrivateCups::RequestsLogged() const
{
    // The server writes a request's line just after its answer: read until the log stands still.
    const std::string path = m_root + "/log/access_log";
    std::string text = ReadText(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Each round that finds a longer log makes it the new text to compare with; two equal reads 20
    // ms apart end the loop.
    for (std::string again; std::chrono::steady_clock::now() < deadline; text = again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if ((again = ReadText(path)) == text)
            break;
    }
    // One line per request: host, user, time, request line, status, size, operation, IPP status.
    std::vector<std::string> operations;
    std::istringstream log(text);
    for (std::string line; std::getline(log, line);) {
        // Cutting after the last quote skips the request line, whose spaces would shift the
        // fields. From "POST / HTTP/1.1" 200 412 CUPS-Get-Printers successful-ok the three reads
        // take 200, 412 and CUPS-Get-Printers. A line with fewer than three fields there is left
        // out.
        std::istringstream fields(line.substr(line.rfind('"') + 1));
        std::string status, size, operation;
        if (fields >> status >> size >> operation)
            operations.push_back(operation);
    }
    return operations;
}

} // namespace pb::test
