#include "printing/documents/OfficeConverter.h"

#include "core/FileUtils.h"
#include "core/WorkFolder.h"
#include "printing/WorkFolders.h"
#include "printing/printer/WorkerWait.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The helper script is compiled into the library; the first conversion registers it.
static void InitOfficeConvertResources()
{
    Q_INIT_RESOURCE(office_convert);
}

namespace pb {

namespace {

/// The interpreter that Debian's python3-uno is built for: a python3 found first on a user's
/// search path (a virtual environment, pyenv) has no uno module.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kHelperResource = ":/printing/OfficeConvert.py";
/// The helper's exit statuses (OfficeConvert.py).
constexpr int kLoadFailed = 2;
constexpr int kOfficeUnavailable = 3;

std::atomic<int64_t> g_timeoutMs { TLibreOfficeConverter::kDefaultTimeout.count() };
std::atomic<OfficeConverter*> g_converter { nullptr };

/// The settings every conversion's profile starts with. Macros stay off whatever a document or
/// the load asks for (security level "very high", execution disabled). The rest marks the
/// profile as set up by this or a later version, so that its first start neither restarts itself
/// nor runs the graphics self-test that follows a version upgrade: those cost two of the three
/// seconds that a conversion with an empty profile takes.
constexpr char kProfileSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.99</value></prop></item>
</oor:items>
)";

THeldFolder MakeOfficeFolder()
{
    try {
        return THeldFolder::MakeUnique(kOfficeFolderPrefix);
    } catch (const std::system_error& e) {
        throw EOfficeStartError(std::string("cannot make a work folder: ") + e.what());
    }
}

std::string HelperScript()
{
    InitOfficeConvertResources();
    QFile file(QString::fromLatin1(kHelperResource));
    if (!file.open(QIODevice::ReadOnly))
        throw EOfficeStartError("the conversion helper is missing from the program");
    return file.readAll().toStdString();
}

/// The last line the helper wrote on standard error, cut to a readable length.
std::string LastLine(const std::string& output)
{
    const QList<QByteArray> lines = QByteArray::fromStdString(output).trimmed().split('\n');
    std::string line = lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
    if (line.size() > 300)
        line = line.substr(0, 300) + "...";
    return line;
}

/// What of the helper's standard error is kept: its end, where the reason is.
constexpr size_t kErrorOutputCap = 64 * 1024;

/// The helpers that run now, each the leader of its own process group, for EndOfficeConversions.
/// A helper is in the set until it is reaped, so its process id, which names its group, cannot
/// have been given to another process meanwhile.
std::mutex g_runningLock;
std::set<pid_t> g_running;

/// One run of the helper: a session and process group of its own (so that ending the group ends
/// every office process it started), standard input a socket that carries the password, standard
/// error a pipe, standard output /dev/null, no other descriptor of the program, and TMPDIR
/// pointed at the conversion's folder (where the office's "lu*.tmp" files then go). The group is
/// killed only while the helper is not reaped: after it has ended, its leftovers first, then the
/// reaping. GUI thread.
class THelperRun {
public:
    THelperRun(std::vector<std::string> argv, const std::string& tmpFolder, const std::string& input)
        : m_password(input)
    {
        int in[2] = { -1, -1 };
        int err[2] = { -1, -1 };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            const int error = errno;
            for (const int fd : { in[0], in[1] })
                if (fd >= 0)
                    ::close(fd);
            throw EOfficeStartError(std::string("cannot start the conversion: ") + std::strerror(error));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> environment;
        for (char** entry = environ; entry && *entry; ++entry)
            if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
                environment.emplace_back(*entry);
        environment.push_back("TMPDIR=" + tmpFolder);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> env;
        for (std::string& e : environment)
            env.push_back(e.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        int spawnError = 0;
        {
            // Registered before a quit can come between the start and the registration.
            std::lock_guard guard(g_runningLock);
            spawnError = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
            if (spawnError == 0)
                g_running.insert(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[1]);
        ::close(err[1]);
        m_input = in[0];
        m_error = err[0];
        if (spawnError != 0) {
            CloseChannels();
            throw EOfficeStartError(std::string("cannot start ") + args[0] + ": " + std::strerror(spawnError));
        }
        m_pid = pid;
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ::fcntl(m_input, F_SETFL, ::fcntl(m_input, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_error, F_SETFL, ::fcntl(m_error, F_GETFL) | O_NONBLOCK);
    }
    ~THelperRun()
    {
        if (m_pid > 0) {
            KillGroup();
            Reap();
        }
        CloseChannels();
    }
    THelperRun(const THelperRun&) = delete;
    THelperRun& operator=(const THelperRun&) = delete;

    /// Readable once the helper has ended (-1: none, poll Ended instead).
    int ExitDescriptor() const { return m_pidfd; }
    int InputDescriptor() const { return m_input; }
    int ErrorDescriptor() const { return m_error; }

    /// Whether the helper has ended; it is not reaped yet.
    bool Ended() const
    {
        siginfo_t info {};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == m_pid;
    }
    /// Writes what the socket takes of the password; closes it once everything went. True then.
    bool WriteInput()
    {
        while (m_input >= 0 && m_written < m_password.size()) {
            const ssize_t n
                = ::send(m_input, m_password.data() + m_written, m_password.size() - m_written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n <= 0)
                break; // the helper went away; its status tells why
            m_written += static_cast<size_t>(n);
        }
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
        return true;
    }
    /// Reads what standard error holds now; false at its end.
    bool ReadError()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_error, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN;
            if (n == 0)
                return false;
            m_errorText.append(buffer, static_cast<size_t>(n));
            if (m_errorText.size() > kErrorOutputCap)
                m_errorText.erase(0, m_errorText.size() - kErrorOutputCap);
        }
    }
    /// Kills the helper's whole group, while it is known to be the helper's.
    void KillGroup()
    {
        if (m_pid > 0)
            ::kill(-m_pid, SIGKILL);
    }
    /// Ends what is left of the helper's group (an office that did not quit in time) and reaps the
    /// helper, which has ended or was killed; its wait status (-1: not reaped within 5 s).
    int Reap()
    {
        KillGroup();
        {
            std::lock_guard guard(g_runningLock);
            g_running.erase(m_pid);
        }
        int status = -1;
        for (int waited = 0; waited < 5000; waited += 10) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid || (done < 0 && errno != EINTR))
                break;
            status = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        ReadError();
        CloseChannels();
        return status;
    }
    const std::string& ErrorText() const { return m_errorText; }

private:
    void CloseChannels()
    {
        for (int* fd : { &m_input, &m_error, &m_pidfd })
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    std::string m_password;
    size_t m_written = 0;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_error = -1;
    std::string m_errorText;
};

} // namespace

void TLibreOfficeConverter::SetTimeout(std::chrono::milliseconds timeout)
{
    g_timeoutMs = std::max<int64_t>(timeout.count(), 1);
}

void TLibreOfficeConverter::Convert(const std::string& source, const std::string& password, const std::string& pdfPath)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        throw EOfficeNotFound("soffice was not found on the search path");

    const THeldFolder work = MakeOfficeFolder();
    const std::string script = JoinPath(work.Path(), "OfficeConvert.py");
    const std::string profile = JoinPath(work.Path(), "profile");
    const std::string tmp = JoinPath(work.Path(), "tmp");
    try {
        WriteFileAtomically(script, HelperScript());
        MakePrivateFolders(JoinPath(profile, "user"));
        WriteFileAtomically(JoinPath(profile, "user/registrymodifications.xcu"), kProfileSettings);
        MakePrivateFolders(tmp);
    } catch (const std::system_error& e) {
        throw EOfficeStartError(std::string("cannot prepare the conversion: ") + e.what());
    }
    // -I: no PYTHON* variables, no user site folder, nothing imported from the working folder.
    THelperRun helper(
        { kPython, "-I", "-B", script, soffice.toStdString(),
            QUrl::fromLocalFile(QString::fromStdString(profile)).toString(QUrl::FullyEncoded).toStdString(),
            std::filesystem::absolute(source).string(), std::filesystem::absolute(pdfPath).string() },
        tmp, password);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the time-out is a lower bound.
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The end of the helper: its process descriptor becomes readable, or (a kernel without
    // process descriptors) a poll sees it.
    const auto checkEnded = [&] {
        if (helper.Ended())
            loop.quit();
    };
    QTimer endPoll;
    std::unique_ptr<QSocketNotifier> ended;
    if (helper.ExitDescriptor() >= 0) {
        ended = std::make_unique<QSocketNotifier>(helper.ExitDescriptor(), QSocketNotifier::Read);
        QObject::connect(ended.get(), &QSocketNotifier::activated, &loop, checkEnded);
    } else {
        QObject::connect(&endPoll, &QTimer::timeout, &loop, checkEnded);
        endPoll.start(20);
    }
    QSocketNotifier errors(helper.ErrorDescriptor(), QSocketNotifier::Read);
    QObject::connect(&errors, &QSocketNotifier::activated, &loop, [&] {
        if (!helper.ReadError())
            errors.setEnabled(false);
    });
    // The password goes through the socket only, which closes once it has been written.
    std::unique_ptr<QSocketNotifier> input;
    if (!helper.WriteInput()) {
        input = std::make_unique<QSocketNotifier>(helper.InputDescriptor(), QSocketNotifier::Write);
        QObject::connect(input.get(), &QSocketNotifier::activated, &loop, [&] {
            if (helper.WriteInput())
                input->setEnabled(false);
        });
    }
    timer.start(std::chrono::milliseconds(g_timeoutMs.load()));
    if (!helper.Ended())
        ExecNestedLoop(loop);
    timer.stop();
    endPoll.stop();
    // No notifier watches a descriptor that the reaping closes.
    for (QSocketNotifier* notifier : { ended.get(), input.get(), &errors })
        if (notifier)
            notifier->setEnabled(false);
    // The loop also ends when the application quits under it; the office is not left running.
    const bool interrupted = !timedOut && !helper.Ended();
    if (timedOut || interrupted)
        helper.KillGroup();
    const int status = helper.Reap();

    if (timedOut) {
        const int64_t ms = g_timeoutMs.load();
        throw EOfficeTimeout("the conversion did not end within "
            + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    }
    if (interrupted)
        throw EOfficeStartError("the conversion was interrupted");
    const std::string reason = LastLine(helper.ErrorText());
    if (status == -1 || !WIFEXITED(status))
        throw EOfficeStartError("the conversion ended abnormally");
    switch (WEXITSTATUS(status)) {
    case 0:
        break;
    case kLoadFailed:
        throw EOfficeConversion(reason.empty() ? std::string("the document could not be converted") : reason);
    case kOfficeUnavailable:
        throw EOfficeStartError(reason.empty() ? std::string("the office program could not be started") : reason);
    default:
        // The helper itself failed: no uno module (python3-uno missing), a broken installation.
        throw EOfficeStartError("the conversion helper failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
            + (reason.empty() ? std::string() : ": " + reason));
    }
    struct stat st { };
    if (::stat(pdfPath.c_str(), &st) != 0 || st.st_size == 0)
        throw EOfficeConversion("the conversion wrote nothing");
    ::chmod(pdfPath.c_str(), 0600);
}

void EndOfficeConversions() noexcept
{
    std::lock_guard guard(g_runningLock);
    for (const pid_t pid : g_running)
        ::kill(-pid, SIGKILL);
}

OfficeConverter& GetOfficeConverter()
{
    if (OfficeConverter* installed = g_converter.load())
        return *installed;
    static TLibreOfficeConverter libreOffice;
    return libreOffice;
}

OfficeConverter* SetOfficeConverter(OfficeConverter* converter)
{
    return g_converter.exchange(converter);
}

} // namespace pb
