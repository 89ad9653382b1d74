#include "printing/documents/OfficeConverter.h"

#include "core/FileUtils.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

/// A 0700 folder under $TMPDIR, removed with everything in it.
class TWorkFolder {
public:
    TWorkFolder()
    {
        try {
            m_path = MakeTemporaryFolder("office.");
        } catch (const std::system_error& e) {
            throw EOfficeStartError(std::string("cannot make a work folder: ") + e.what());
        }
    }
    ~TWorkFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string HelperScript()
{
    InitOfficeConvertResources();
    QFile file(QString::fromLatin1(kHelperResource));
    if (!file.open(QIODevice::ReadOnly))
        throw EOfficeStartError("the conversion helper is missing from the program");
    return file.readAll().toStdString();
}

/// The last line the helper wrote on standard error, cut to a readable length.
std::string LastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    std::string line = lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
    if (line.size() > 300)
        line = line.substr(0, 300) + "...";
    return line;
}

/// Kills the process group that pid leads, with every office process the helper started; a
/// group that has ended already is no error.
void KillGroup(qint64 pid)
{
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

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

    TWorkFolder work;
    const std::string script = JoinPath(work.Path(), "OfficeConvert.py");
    const std::string profile = JoinPath(work.Path(), "profile");
    try {
        WriteFileAtomically(script, HelperScript());
        MakePrivateFolders(JoinPath(profile, "user"));
        WriteFileAtomically(JoinPath(profile, "user/registrymodifications.xcu"), kProfileSettings);
    } catch (const std::system_error& e) {
        throw EOfficeStartError(std::string("cannot prepare the conversion: ") + e.what());
    }

    QProcess process;
    process.setProgram(QString::fromLatin1(kPython));
    // -I: no PYTHON* variables, no user site folder, nothing imported from the working folder.
    process.setArguments({ QStringLiteral("-I"), QStringLiteral("-B"), QString::fromStdString(script), soffice,
        QUrl::fromLocalFile(QString::fromStdString(profile)).toString(QUrl::FullyEncoded),
        QString::fromStdString(std::filesystem::absolute(source).string()),
        QString::fromStdString(std::filesystem::absolute(pdfPath).string()) });
    process.setStandardOutputFile(QProcess::nullDevice());
    // A group of its own, so that a time-out ends the office processes the helper started too.
    process.setChildProcessModifier([] { ::setsid(); });

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the time-out is a lower bound.
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });

    process.start();
    const qint64 pid = process.processId();
    // The password goes through the pipe only; the write channel closes once it has been written.
    process.write(password.data(), static_cast<qint64>(password.size()));
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning) {
        timer.start(std::chrono::milliseconds(g_timeoutMs.load()));
        loop.exec();
    }
    timer.stop();
    // The loop also ends when the application quits under it; the office is not left running.
    const bool interrupted = !timedOut && process.state() != QProcess::NotRunning;
    if (timedOut || interrupted) {
        KillGroup(pid);
        process.waitForFinished(5000);
    }
    // What the helper left behind (an office that did not quit in time) ends with it.
    KillGroup(pid);

    if (timedOut) {
        const int64_t ms = g_timeoutMs.load();
        throw EOfficeTimeout("the conversion did not end within "
            + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    }
    if (interrupted)
        throw EOfficeStartError("the conversion was interrupted");
    if (process.error() == QProcess::FailedToStart)
        throw EOfficeStartError(std::string("cannot start ") + kPython + ": " + process.errorString().toStdString());
    const std::string reason = LastLine(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit)
        throw EOfficeStartError("the conversion ended abnormally");
    switch (process.exitCode()) {
    case 0:
        break;
    case kLoadFailed:
        throw EOfficeConversion(reason.empty() ? std::string("the document could not be converted") : reason);
    case kOfficeUnavailable:
        throw EOfficeStartError(reason.empty() ? std::string("the office program could not be started") : reason);
    default:
        // The helper itself failed: no uno module (python3-uno missing), a broken installation.
        throw EOfficeStartError("the conversion helper failed (exit status " + std::to_string(process.exitCode()) + ")"
            + (reason.empty() ? std::string() : ": " + reason));
    }
    struct stat st { };
    if (::stat(pdfPath.c_str(), &st) != 0 || st.st_size == 0)
        throw EOfficeConversion("the conversion wrote nothing");
    ::chmod(pdfPath.c_str(), 0600);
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
