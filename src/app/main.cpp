// The program entry: brand defaults, the single-instance rule, then the tray form's start sequence
// and the Qt event loop.

#include "app/CommandLine.h"
#include "app/DisplayProbe.h"
#include "app/MainForm.h"
#include "app/QtGuiExecutor.h"
#include "app/QtPrintDialog.h"
#include "app/QtPrompter.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "platform/linux/CupsPrinterInfoSource.h"
#include "platform/linux/CupsSpoolApi.h"
#include "platform/linux/FileRegistry.h"
#include "platform/linux/FlockSingleInstance.h"
#include "platform/linux/PkexecElevation.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/printer/OSPrinters.h"
#include "printing/printer/PrinterInfo.h"
#include "prompts/HeadlessPrompter.h"
#include "prompts/OneErrorBoxPrompter.h"
#include "prompts/ScriptedPrompter.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

using namespace pb;

namespace {

constexpr int kExitAnotherInstance = 200;

int g_signalPipe[2] = { -1, -1 };

void OnTerminationSignal(int)
{
    const char byte = 1;
    (void)::write(g_signalPipe[1], &byte, 1);
}

/// The prompter of this run: the scripted one of black-box tests when its script is set; when
/// nobody can answer (no display, or the copy that runs elevated for a user), the headless one;
/// else real dialogs. Needs the GUI application.
std::unique_ptr<Prompter> MakePrompter(bool nobodyCanAnswer)
{
    if (const char* script = std::getenv(ScriptedPrompter::kScriptVariable); script && *script) {
        auto scripted = ScriptedPrompter::FromFile(script);
        // A held answer waits as a dialog does: in a nested loop that keeps serving.
        scripted->SetNestedLoop([](const std::function<bool()>& done) {
            if (done())
                return;
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (done())
                    loop.quit();
            });
            poll.start(10);
            loop.exec();
        });
        return scripted;
    }
    if (nobodyCanAnswer)
        return std::make_unique<HeadlessPrompter>();
    return std::make_unique<QtPrompter>();
}

} // namespace

int main(int argc, char** argv)
{
    // Each connection takes descriptors; the soft limit (often 1024) would be reached long before
    // the server's own bounds, so it is raised to the hard limit.
    if (rlimit limit {}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ApplyBrandingDefaults();
    const TCommandLine commandLine(argc, argv);

    // An elevated copy started for a user is told where that user's data lives.
    if (const std::string dataHome = commandLine.GetOptionValue("data-home"); !dataHome.empty())
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    FileRegistry registry;
    SetRegistry(&registry);
    PkexecElevation elevation;
    SetElevation(&elevation);

    // Without a display (a server, a session without graphics, a display that does not answer)
    // the program still serves pages, with no icon and no windows.
    UseOffscreenWithoutDisplay();
    const bool reinstall = commandLine.HasOption('c', "reinstall-certificates");
    // The copy that pkexec runs for a user has nobody in front of it, whatever display it finds:
    // it tells how it went by its exit code and the event log.
    const bool elevatedCopy = reinstall && IsElevatedAdmin() && std::getenv("PKEXEC_UID") != nullptr;

    FlockSingleInstance instance(std::filesystem::path(GetExecutablePath()).filename().string());
    if (!reinstall && !instance.TryAcquire()) {
        if (commandLine.HasOption('q', "quiet")) {
            QApplication app(argc, argv);
            const std::unique_ptr<Prompter> prompter = MakePrompter(NobodySeesTheScreen());
            prompter->MessageDialog(Branding().productName,
                "Another instance of " + Branding().productName + " is already running.", DialogKind::Information,
                ButtonSet(DialogButton::OK));
        }
        return kExitAnotherInstance;
    }

    // The process-wide printer object over CUPS; it is freed when the application ends, so the
    // spooler is made before the application and outlives it.
    CupsSpoolApi spooler;
    QApplication app(argc, argv);
    InstallPrinter(std::make_unique<TSpoolerPrinter>(spooler));
    // The printer descriptions behind the WMI printer classes and the default-printer switch;
    // static, so that it outlives the process-wide registry that refers to it.
    static CupsPrinterInfoSource printerInfo;
    SetPrinterInfoSource(&printerInfo);
    RegisterPrinterWmiProviders(WmiProviders(), printerInfo);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(Branding().productName));

    std::unique_ptr<Prompter> prompter;
    try {
        prompter = MakePrompter(elevatedCopy || NobodySeesTheScreen());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The print dialog of user-selected printers: the scripted and the headless prompter answer
    // it too.
    QtPrintDialog printDialog;
    if (auto* dialog = dynamic_cast<PrintDialog*>(prompter.get()))
        SetPrintDialog(dialog);
    else
        SetPrintDialog(&printDialog);
    auto* headless = dynamic_cast<HeadlessPrompter*>(prompter.get());
    QObject guiContext;
    QtGuiExecutor gui(&guiContext);
    // Every question goes through here: error boxes are shown one at a time.
    OneErrorBoxPrompter prompts(*prompter, gui);

    TMainForm::Options options;
    options.commandLine = commandLine;
    options.prompter = &prompts;
    if (headless)
        options.eventLogMade = [headless](EventLog* log) { headless->SetEventLog(log); };
    options.gui = &gui;
    if (const char* state = std::getenv("PB_TRAY_STATE_FILE"))
        options.trayStateFile = state;
    if (const char* root = std::getenv("PB_SYSTEM_ROOT"))
        options.systemRoot = root;
    options.printerInfo = &printerInfo;

    TMainForm form(std::move(options));
    if (const std::optional<int> exitCode = form.FormCreate())
        return *exitCode;

    // The end of the desktop session (SIGTERM) or Ctrl+C quits as the menu's Quit does, as a
    // normal end; the handler only wakes the GUI thread, which does the work.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action { };
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] { form.Terminate(); });
    }
    QApplication::exec();
    // The loop ends only with the process: end as Quit does, without tearing down objects that
    // the server's threads still use.
    form.ExitItemClick();
}
