#pragma once

#include "app/AppServices.h"
#include "app/CommandLine.h"
#include "app/TrayMenuModel.h"
#include "core/Json.h"
#include "dispatch/HandlerRegistry.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pb {

class EventLog;
class GuiExecutor;
class JsonLinesEventLog;
class PrinterInfoSource;
class Prompter;
struct TExtendedInfoPrinter;

/// The tray form: owns the tray icon and its menu, the About window (the form itself, hidden),
/// the event log and the services behind the form (TAppServices: certificates, the listening
/// thread, the watchers), and carries out the start sequence step by step. GUI thread only.
class TMainForm : public QWidget {
public:
    /// What the start sequence needs from the program entry.
    struct Options {
        TCommandLine commandLine;
        Prompter* prompter = nullptr;
        GuiExecutor* gui = nullptr;
        /// When set, the tray state (menu items, icon, hint) is written to this file as JSON at
        /// every change, for black-box tests of the program.
        std::string trayStateFile;
        /// Prefix of every system-wide trust-store path (empty on a real system; a temporary folder
        /// in tests, so that they never touch the machine's stores).
        std::string systemRoot;
        /// The spooler's printer and job descriptions that the print-jobs, printers and
        /// default-printer watchers poll; not owned, outlives the form. Without it there are no
        /// such watchers.
        PrinterInfoSource* printerInfo = nullptr;
        /// Called with the event log as soon as the start sequence has made it (a prompter that
        /// writes there).
        std::function<void(EventLog*)> eventLogMade;
    };

    explicit TMainForm(Options options);
    ~TMainForm() override;

    /// The start sequence. Returns the exit code when the process is to end now (one-shot
    /// options, a failure), nothing when the program runs on.
    std::optional<int> FormCreate();
    /// Writes or deletes the settings given on the command line; one report line per change.
    std::vector<std::string> ApplyCommandLineSettings();
    /// Status of the server threads (GUI thread).
    void OnServerStatus(uint8_t status);
    /// Quit: the item says it is closing, the server is asked to stop, office conversions are
    /// ended and the work folders and upload files removed; the process ends with 200.
    [[noreturn]] void ExitItemClick();
    /// The end asked for from outside (SIGTERM, SIGINT): as Quit, but a normal end (exit code 0).
    [[noreturn]] void Terminate();
    void AboutClick();
    /// "Settings..." and "Logs...": the settings window and the log window, modal.
    void sitesMgrMenuItmClick();
    void viewLogsMenuClick();

    /// Rebuilds the print-jobs watcher with the thread count of the settings; a job followed on
    /// the old one goes on through the new one, and when the new one cannot be made the old one
    /// stays (after the failure box). Writes "Print Jobs Watcher reset succeeded.". GUI thread.
    void ResetPrintJobsWatcher();

    const TTrayMenuModel& Model() const { return m_model; }
    /// The handler table; the start sequence has every feature folder fill it (RegisterHandlers)
    /// before connections arrive.
    THandlerRegistry& Handlers() { return m_handlers; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    [[noreturn]] void Quit(int exitCode);
    void BuildForm();
    void InitMenu();
    void RenderTray();
    void InstallCertificatesNow();
    void StartWatchers();
    void HookWatcherEvents();
    /// The printers watcher's callback (mask 5) and the default-printer watcher's OnChange: on
    /// the watchers' threads, they only queue their work to the GUI thread.
    void OnPrintersChanged(uint32_t type, const TExtendedInfoPrinter& update, bool last);
    void OnDefaultPrinterChanged(const std::string& printerName);

    Options m_options;
    TTrayMenuModel m_model;
    /// The tray state last shown (RenderTray draws and writes only a changed one).
    Json m_renderedTray;
    THandlerRegistry m_handlers;

    QLabel* Image1 = nullptr;
    QLabel* lblAbout = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    std::map<std::string, QAction*> m_actions;

    std::unique_ptr<JsonLinesEventLog> logger;
    int m_port = 0;
    // After the event log, which it writes to and which outlives it.
    TAppServices m_services;
};

} // namespace pb
