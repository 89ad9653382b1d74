#pragma once

#include "app/ConnectionAcceptor.h"
#include "certificates/Certificates.h"
#include "core/Thread.h"
#include "dispatch/HandlerRegistry.h"
#include "printing/PrintingServices.h"
#include "scanning/ScanningServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class GuiExecutor;
class JsonLinesEventLog;
class PrinterInfoSource;
class Prompter;
class TDefaultPrinterWatcher;
class TPrintJobsWatcher;
class TPrintersWatcher;
struct TExtendedInfoPrinter;
class THTTPSServerListeningThread;
class TScannersWatcher;
class TrustStore;

/// What the tray form's start sequence builds behind the form: the certificate environment and
/// the trust stores, the certificate authority and the server certificate, the listening thread
/// with the acceptance of its connections, and the watchers. The tray form owns one and calls
/// its steps in the order of its start sequence. GUI thread only.
class TAppServices {
public:
    struct Options {
        GuiExecutor* gui = nullptr;
        Prompter* prompter = nullptr;
        /// Prefix of every system-wide trust-store path (empty on a real system).
        std::string systemRoot;
        /// What the print-jobs, printers and default-printer watchers poll; without it there are
        /// no such watchers.
        PrinterInfoSource* printerInfo = nullptr;
    };
    using PrintersChangedEvent = std::function<void(uint32_t type, const TExtendedInfoPrinter& update, bool last)>;
    using DefaultPrinterChangedEvent = std::function<void(const std::string& printerName)>;
    using StatusEvent = std::function<void(uint8_t status)>;

    /// eventLog is the tray form's event log, which outlives this object; it stays empty until
    /// the start sequence makes it.
    TAppServices(Options options, const std::unique_ptr<JsonLinesEventLog>& eventLog);
    ~TAppServices();
    TAppServices(const TAppServices&) = delete;
    TAppServices& operator=(const TAppServices&) = delete;

    /// The vault, the certificate files and the elevated run of the certificate installation.
    TCertificateEnvironment CertificateEnvironment() const;
    /// The trust stores the certificate authority is installed in, made at the first call.
    std::vector<TrustStore*> TrustStores();
    void InstallCertificatesNow();

    /// The listening thread on port; StartServer configures and starts it.
    void CreateListener(int port);
    /// The print-jobs, printers and default-printer watchers, not started.
    void CreateWatchers();
    /// Opens the vault, installs a new certificate authority in the user's own trust stores,
    /// makes the server certificate, sets up the acceptance of connections (with the operations
    /// of handlers), and starts the listening thread, whose statuses go to onStatus.
    void StartServer(THandlerRegistry& handlers, StatusEvent onStatus);
    /// Starts the watchers and makes the scanners watcher; a failing step is logged.
    void StartWatchers();
    /// Printer additions and deletions go to onPrintersChanged, default-printer changes to
    /// onDefaultPrinterChanged; a watcher that is not there is logged as a warning.
    void HookWatcherEvents(PrintersChangedEvent onPrintersChanged, DefaultPrinterChangedEvent onDefaultPrinterChanged);
    /// Rebuilds the print-jobs watcher with the thread count of the settings; a job followed on
    /// the old one goes on through the new one, and when the new one cannot be made the old one
    /// stays (after the failure box).
    void ResetPrintJobsWatcher();

    /// The listening thread, absent before CreateListener.
    THTTPSServerListeningThread* Listener() const { return m_listener.get(); }
    /// How the features' handlers reach the watchers (the printing and scanning RegisterHandlers
    /// take them); they hold the watchers once CreateWatchers and StartWatchers made them.
    TPrintingServices& Printing() { return m_printing; }
    TScanningServices& Scanning() { return m_scanning; }

private:
    /// A new print-jobs watcher with the thread count of the settings, not started.
    std::shared_ptr<TPrintJobsWatcher> MakePrintJobsWatcher();

    Options m_options;
    const std::unique_ptr<JsonLinesEventLog>& logger;
    std::unique_ptr<TCertificateStorage> CAStorage;
    std::unique_ptr<THTTPSServerListeningThread> m_listener;
    std::unique_ptr<TConnectionAcceptor> m_acceptor;
    std::vector<std::unique_ptr<TrustStore>> m_trustStores;
    // The watchers: the print-jobs watcher is shared (m_printing holds the current one, handlers
    // may hold theirs), the others are owned and live as long as the process.
    std::unique_ptr<TPrintersWatcher> m_printersWatcher;
    std::unique_ptr<TScannersWatcher> m_scannersWatcher;
    std::unique_ptr<TDefaultPrinterWatcher> m_defaultPrinterWatcher;
    TPrintingServices m_printing;
    TScanningServices m_scanning;
    std::unique_ptr<TThread> m_spareKeyMaker;
};

} // namespace pb
