#include "app/MainForm.h"

#include "app/Artwork.h"
#include "app/SettingsForm.h"
#include "app/ViewLogsForm.h"
#include "certificates/CertificateDefaults.h"
#include "certificates/CertificateInstaller.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "core/FreeImageLibrary.h"
#include "http/HTTPClient.h"
#include "platform/linux/FirefoxPolicyStore.h"
#include "platform/linux/JsonLinesEventLog.h"
#include "platform/linux/NssTrustStore.h"
#include "platform/linux/SaneScannerSource.h"
#include "platform/linux/SystemTrustStore.h"
#include "printing/Handlers.h"
#include "printing/info/DefaultPrinterWatcher.h"
#include "printing/info/PrintJobsWatcher.h"
#include "printing/info/PrintersWatcher.h"
#include "printing/printer/AppPrinters.h"
#include "prompts/Prompter.h"
#include "queries/Handlers.h"
#include "scanning/Handlers.h"
#include "scanning/ScannersWatcher.h"
#include "server/ServerThread.h"
#include "sessions/Handlers.h"
#include "settings/ConfigManager.h"
#include "sites/SiteLists.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace pb {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TMainForm::TMainForm(Options options)
    : QWidget(nullptr,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_options(std::move(options))
{
    BuildForm();
    m_port = Branding().port;
    setWindowTitle(Q(Branding().productName));
    m_model.SetProduct(Branding().productName, GetShortVersionString());
    RenderTray();
}

TMainForm::~TMainForm()
{
    // Scans left running may still encode pages (and FreeImage may have something to say).
    SetFreeImageEventLog(nullptr);
    // The process is ending. Joining the server's threads here could wait forever: they hand their
    // last calls to this (GUI) thread, whose loop no longer runs. They are told to stop and left
    // to the end of the process.
    if (m_listener) {
        m_listener->Terminate();
        m_listener->RemoveUploadFiles();
        (void)m_listener.release();
    }
    // Handlers of the connections left running may still hold scans on the watcher's thread,
    // and a scan in progress would hold up the end: the watcher, too, ends with the process.
    (void)m_scannersWatcher.release();
    // The watchers write to this form's event log and queue work for it; they are stopped (at
    // once) before either goes. The printers watcher itself stays for the handlers still
    // subscribed there, which withdraw when their connections end, and dispatchers may still
    // hold shares of the print-jobs watcher.
    if (m_watchers.printJobs)
        m_watchers.printJobs->Stop();
    if (m_defaultPrinterWatcher)
        m_defaultPrinterWatcher->Stop();
    if (m_printersWatcher) {
        m_printersWatcher->Stop();
        (void)m_printersWatcher.release();
    }
}

void TMainForm::BuildForm()
{
    setFixedSize(500, 300);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setWindowModality(Qt::ApplicationModal);

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 500, 300);
    lblAbout = new QLabel(this);
    lblAbout->setGeometry(255, 88, 233, 104);
    lblAbout->setAlignment(Qt::AlignCenter);
    lblAbout->setWordWrap(true);
    QFont font = lblAbout->font();
    font.setPixelSize(13);
    lblAbout->setFont(font);
    lblAbout->setText(Q(Branding().productName + "\nVersion " + GetVersionString() + "\n" + Branding().website
        + "\nCopyright (c) " + Branding().companyName));

    PopupMenu1 = new QMenu(this);
    for (const TMenuItemState& item : m_model.Items()) {
        if (item.name == "-") {
            PopupMenu1->addSeparator();
            continue;
        }
        QAction* action = PopupMenu1->addAction(Q(item.caption));
        m_actions[item.name] = action;
    }
    connect(m_actions["About"], &QAction::triggered, this, [this] { AboutClick(); });
    connect(m_actions["ExitItem"], &QAction::triggered, this, [this] { ExitItemClick(); });
    connect(m_actions["sitesMgrMenuItm"], &QAction::triggered, this, [this] { sitesMgrMenuItmClick(); });
    connect(m_actions["viewLogsMenu"], &QAction::triggered, this, [this] { viewLogsMenuClick(); });
    connect(m_actions["ReconfigCertsItem"], &QAction::triggered, this, [this] {
        try {
            InstallCertificatesNow();
            m_options.prompter->MessageDialog(Branding().productName,
                FormatText(kCertificatesInstalledFormat, Branding().productName), DialogKind::Information,
                ButtonSet(DialogButton::OK));
        } catch (const std::exception& e) {
            m_options.prompter->MessageDialog(Branding().productName + "- Error",
                std::string("Error while trying to install certificates: ") + e.what(), DialogKind::Error,
                ButtonSet(DialogButton::OK));
        }
    });
    connect(m_actions["AutoRestartItem"], &QAction::triggered, this, [this] {
        try {
            const bool on = !TConfigManager::GetBool("AutoRestart", true);
            TConfigManager::SetBool("AutoRestart", on);
            m_model.SetAutoRestart(on);
        } catch (const std::exception&) {
            // The setting stays as it was; the check mark still shows it.
        }
        RenderTray();
    });

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setContextMenu(PopupMenu1);
}

void TMainForm::RenderTray()
{
    Json state;
    state["hint"] = m_model.Hint();
    state["icon"] = static_cast<int>(m_model.Icon());
    state["items"] = Json::array();
    for (const TMenuItemState& item : m_model.Items())
        state["items"].push_back({ { "name", item.name }, { "caption", item.caption }, { "visible", item.visible },
            { "enabled", item.enabled }, { "checked", item.checked } });
    // The connection threads report "receiving" for every part of a binary message: a state
    // shown already is not drawn (nor written) again, so a large upload does not keep the GUI
    // thread busy ahead of the message itself.
    const bool changed = state != m_renderedTray;
    if (changed) {
        for (const TMenuItemState& item : m_model.Items()) {
            const auto it = m_actions.find(item.name);
            if (it == m_actions.end())
                continue;
            QAction* action = it->second;
            action->setText(Q(item.caption));
            action->setVisible(item.visible);
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
        }
        TrayIcon1->setIcon(TrayIconImage(m_model.Icon()));
        TrayIcon1->setToolTip(Q(m_model.Hint()));
    }
    // Without a notification area (offscreen, or a desktop without one) the program serves all the
    // same; the icon appears when a tray is there.
    if (QSystemTrayIcon::isSystemTrayAvailable() && !TrayIcon1->isVisible())
        TrayIcon1->show();
    if (!changed)
        return;
    m_renderedTray = state;
    if (!m_options.trayStateFile.empty()) {
        try {
            WriteFileAtomically(m_options.trayStateFile, DumpJson(state));
        } catch (const std::exception&) {
            // A test aid only; the program goes on without it.
        }
    }
}

void TMainForm::InitMenu()
{
    m_model.InitMenu(TConfigManager::GetBool("AutoRestart", true), GetVersionString());
    RenderTray();
}

TCertificateEnvironment TMainForm::CertificateEnvironment() const
{
    TCertificateEnvironment env;
    env.vault = ResolveVaultLocation(TConfigManager::GetString("VaultFilePath", ""),
        TConfigManager::GetString("VaultPassword", ""), GetInstallationFolder(), Branding().productName,
        DefaultVaultPassword());
    env.paths = DefaultCertificatePaths(m_options.systemRoot);
    env.isElevated = [] { return IsElevatedAdmin(); };
    // The elevated copy gets another HOME and environment: it is told where this user's data is.
    env.runElevated = [] {
        return RunElevated(GetExecutablePath(), { "-c", "--data-home=" + GetLocalAppDataFolder() });
    };
    env.eventLog = logger.get();
    if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid && IsElevatedAdmin())
        env.ownerUid = std::atoi(uid);
    return env;
}

std::vector<TrustStore*> TMainForm::TrustStores()
{
    if (m_trustStores.empty()) {
        const std::string root = m_options.systemRoot;
        // The user's own browser database; an elevated copy started for this user leaves it to the
        // user's process (its HOME is another's).
        const bool elevatedForAnotherUser = IsElevatedAdmin() && std::getenv("PKEXEC_UID") != nullptr;
        if (!elevatedForAnotherUser) {
            TNssTrustStoreConfig nss;
            nss.databaseFolder = NssTrustStore::DefaultDatabaseFolder();
            nss.nickname = Branding().productName + " CA";
            m_trustStores.push_back(std::make_unique<NssTrustStore>(nss));
        }
        // A private system root (black-box runs) belongs to whoever runs the program, so its
        // stores are written without an elevated run, by root and by any other user alike; the
        // real system folders are only ever written with real rights.
        const bool privateRoot = !root.empty();
        TSystemTrustStoreConfig system;
        system.needsElevation = !privateRoot;
        system.localCertsFolder = root + system.localCertsFolder;
        system.fileName = LowerAscii(Branding().internalName) + "-ca.crt";
        if (privateRoot)
            system.extraArguments = { "--certsconf", root + "/etc/ca-certificates.conf", "--certsdir",
                root + "/usr/share/ca-certificates", "--etccertsdir", root + "/etc/ssl/certs", "--hooksdir",
                root + "/etc/ca-certificates/update.d" };
        m_trustStores.push_back(std::make_unique<SystemTrustStore>(system));
        TFirefoxPolicyConfig firefox;
        firefox.needsElevation = !privateRoot;
        for (std::string& folder : firefox.installationFolders)
            folder = root + folder;
        firefox.systemPolicyFolder = root + firefox.systemPolicyFolder;
        m_trustStores.push_back(std::make_unique<FirefoxPolicyStore>(firefox));
    }
    std::vector<TrustStore*> stores;
    for (const auto& store : m_trustStores)
        stores.push_back(store.get());
    return stores;
}

void TMainForm::InstallCertificatesNow()
{
    InstallCertificates(CertificateEnvironment(), TrustStores());
}

std::vector<std::string> TMainForm::ApplyCommandLineSettings()
{
    std::vector<std::string> report;
    for (const std::string_view keyView : TConfigManager::ConfigKeys) {
        const std::string key(keyView);
        const std::string value = m_options.commandLine.GetOptionValue(key);
        if (LowerAscii(value) == "delete") {
            TConfigManager::DeleteKey(key);
            report.push_back(key + "<deleted>");
        } else if (!value.empty()) {
            TConfigManager::SetString(key, value);
            // The proxy password never appears in the report.
            report.push_back(key == "ProxyPass" ? key + "=" : key + "=" + value);
        }
    }
    return report;
}

std::shared_ptr<TPrintJobsWatcher> TMainForm::MakePrintJobsWatcher()
{
    // A count that is not a number is logged and the processor count used: it never stops the
    // program or a rebuild.
    return std::make_shared<TPrintJobsWatcher>(
        *logger, TConfigManager::GetPrintJobsWatcherMaxThreads(*logger), *m_options.printerInfo);
}

void TMainForm::CreateWatchers()
{
    if (!m_options.printerInfo)
        return;
    m_watchers.printJobs = MakePrintJobsWatcher();
    m_printersWatcher = std::make_unique<TPrintersWatcher>(*logger, *m_options.printerInfo, GetHostName());
    m_watchers.printers = m_printersWatcher.get();
    m_defaultPrinterWatcher = std::make_unique<TDefaultPrinterWatcher>(*logger, *m_options.printerInfo);
}

void TMainForm::StartWatchers()
{
    // Each step in its own failure guard: a failure is logged and the next step goes on.
    const auto guarded = [this](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            logger->Write(EventType::Error, e.what());
        }
    };
    guarded([this] {
        if (m_watchers.printJobs)
            m_watchers.printJobs->Start();
    });
    guarded([this] {
        if (m_printersWatcher)
            m_printersWatcher->Start();
    });
    guarded([this] {
        // The system's own SANE configuration, so that users see their own scanners.
        m_scannersWatcher = std::make_unique<TScannersWatcher>(std::make_unique<SaneScannerSource>());
        m_watchers.scanners = m_scannersWatcher.get();
    });
    guarded([this] {
        if (m_defaultPrinterWatcher)
            m_defaultPrinterWatcher->Start();
    });
}

void TMainForm::HookWatcherEvents()
{
    if (m_printersWatcher && m_printersWatcher->Running())
        m_printersWatcher->Subscribe(kPrinterChangeAdd | kPrinterChangeDelete,
            [this](uint32_t type, const TExtendedInfoPrinter& update, bool last) {
                OnPrintersChanged(type, update, last);
            });
    else
        logger->Write(EventType::Warning, "Printer watcher is not running. Can't update printer changes");
    if (m_defaultPrinterWatcher)
        m_defaultPrinterWatcher->SetOnChange([this](const std::string& name) { OnDefaultPrinterChanged(name); });
    else
        logger->Write(
            EventType::Warning, "Default printer watcher is not running. Can't update default printer changes");
}

void TMainForm::OnPrintersChanged(uint32_t type, const TExtendedInfoPrinter&, bool)
{
    // On the watcher's thread, under its lock, which the GUI thread may be waiting for (a page
    // subscribing): the work is queued, never waited for.
    m_options.gui->Post([this, type] {
        try {
            if (Printer)
                Printer->Refresh();
            // By bits: a change word that also says "added" or "deleted" rebuilds the watcher.
            if ((type & (kPrinterChangeAdd | kPrinterChangeDelete)) != 0)
                ResetPrintJobsWatcher();
        } catch (const std::exception& e) {
            logger->Write(EventType::Error,
                std::string("Printer info updated but could not refresh printers information. Reason: ") + e.what());
        }
    });
}

void TMainForm::OnDefaultPrinterChanged(const std::string&)
{
    // On the watcher's thread: queued to the GUI thread, where the printer object lives.
    m_options.gui->Post([this] {
        try {
            if (Printer)
                Printer->Refresh();
        } catch (const std::exception& e) {
            logger->Write(EventType::Error,
                std::string("Default printer changed but could not refresh printers information. Reason: ") + e.what());
        }
    });
}

void TMainForm::ResetPrintJobsWatcher()
{
    // Nothing to rebuild before the start sequence has made the watchers and the acceptance.
    if (!m_options.printerInfo || !m_acceptor)
        return;
    try {
        // The new watcher is made and started first: when it cannot be, the old one goes on.
        std::shared_ptr<TPrintJobsWatcher> fresh = MakePrintJobsWatcher();
        fresh->Start();
        const std::shared_ptr<TPrintJobsWatcher> old = std::exchange(m_watchers.printJobs, fresh);
        m_acceptor->ReplacePrintJobsWatcher(old, fresh);
        logger->Write(EventType::Information, "Print Jobs Watcher reset succeeded.");
    } catch (const std::exception&) {
        const std::string& product = Branding().productName;
        m_options.prompter->MessageDialog(product,
            "Print Jobs Watcher reset failed! Please quit and restart " + product, DialogKind::Error,
            ButtonSet(DialogButton::OK));
    }
}

std::optional<int> TMainForm::FormCreate()
{
    const TCommandLine& options = m_options.commandLine;
    Prompter& prompter = *m_options.prompter;
    const std::string& product = Branding().productName;
    try {
        Image1->setPixmap(AboutBackground());
        TrayIcon1->setIcon(TrayIconImage(tiOffline));
        setWindowIcon(ApplicationIcon());
        QApplication::setWindowIcon(ApplicationIcon());
        QApplication::setApplicationDisplayName(Q(product));

        TConfigManager::Init();
        logger = std::make_unique<JsonLinesEventLog>(GetDataFolder() + "events.jsonl", GetEventLogSourceName());
        SetFreeImageEventLog(logger.get());

        if (options.HasOption('v', "version")) {
            prompter.MessageDialog(product, GetVersionString(), DialogKind::Information, ButtonSet(DialogButton::OK));
            return 0;
        }
        if (options.HasOption('c', "reinstall-certificates")) {
            InstallCertificatesNow();
            return 0;
        }
        if (options.HasOption('d', "debug"))
            logger->Open();

        if (!std::filesystem::exists(CertificateEnvironment().vault.path))
            InstallCertificatesNow();

        const std::vector<std::string> report = ApplyCommandLineSettings();
        if (!report.empty()) {
            if (options.HasOption("verbose")) {
                std::string text = "Configurations updated: \r\n\r\n";
                for (const std::string& line : report)
                    text += line + "\r\n";
                prompter.MessageDialog(product, text, DialogKind::Information, ButtonSet(DialogButton::OK));
            }
            return 0;
        }

        m_port = TConfigManager::GetPort(*logger);
        InitMenu();

        // Each feature folder enters its own operations; the table is complete before any page connects.
        queries::RegisterHandlers(m_handlers);
        printing::RegisterHandlers(m_handlers);
        scanning::RegisterHandlers(m_handlers);
        sessions::RegisterHandlers(m_handlers);

        m_listener = std::make_unique<THTTPSServerListeningThread>(m_port, *m_options.gui);
        CreateWatchers();

        // Two stores from one opening of the vault (each opening costs a key derivation): the
        // server's store ends up holding the new server certificate only, the other keeps the CA
        // for session certificates.
        const TCertificateEnvironment env = CertificateEnvironment();
        std::unique_ptr<TCertificateStorage> serverStore = OpenCertificateVault(env);
        // A CA that is new since the last installation (renewed, or a vault made anew) must reach
        // the stores this user's process writes, or the user's browsers refuse every page.
        for (TrustStore* store : TrustStores()) {
            try {
                if (!store->NeedsElevation() && !store->IsInstalled(env.paths.caCopyFile))
                    store->Install(env.paths.caCopyFile);
            } catch (const std::exception& e) {
                logger->Write(EventType::Error, store->Name() + ": " + e.what());
            }
        }
        CAStorage = std::make_unique<TCertificateStorage>();
        {
            const TCertificateWithKey& ca = serverStore->At(0);
            TCertificateWithKey copy;
            copy.certificate.reset(X509_dup(ca.certificate.get()));
            EVP_PKEY_up_ref(ca.key.get());
            copy.key.reset(ca.key.get());
            CAStorage->Add(std::move(copy));
        }
        TServerCertificateInput input;
        input.localAddresses = GetLocalIPv4Addresses();
        input.sanLines = LoadListFile(GetDataFolder() + "san");
        input.serverCertFile = env.paths.serverCertFile;
        input.eventLog = logger.get();
        // A key made in the idle time of the last run spares this start the wait for a new one.
        const std::string spareKeyFile = GetSpareServerKeyFilePath();
        TCertificateWithKey server = CreateServerCertificate(
            serverStore->At(0), input, env.Now(), TakeSpareServerKey(spareKeyFile, env.vault.password));
        X509Ptr caCopy(X509_dup(serverStore->At(0).certificate.get()));
        serverStore->Replace(0, std::move(server));
        m_listener->SetCertificate(serverStore->At(0), { caCopy.get() });

        m_acceptor = std::make_unique<TConnectionAcceptor>(TConnectionAcceptor::Context {
            TDispatcherContext { *logger, *m_options.gui, prompter, m_handlers, CAStorage.get() }, GetDataFolder(),
            [this] { return m_listener->GetInstancesJSON(); }, [this] { return m_watchers; } });
        m_listener->SetOnClientConnect([this](const std::string& origin, THTTPSServerThread& connection) {
            return m_acceptor->OnClientConnect(origin, connection.Path(), connection);
        });
        m_listener->SetOnStatus([this](uint8_t status) { OnServerStatus(status); });
        m_listener->SetRegistrationRequest([caFile = env.paths.caCopyFile](const std::string& url) {
            // The listening thread waits for it: a few seconds and a few KiB at most.
            THTTPClientOptions clientOptions = RegistrationClientOptions();
            clientOptions.proxy = ProxyFromSettings;
            clientOptions.extraCaFile = caFile;
            return HTTPClient(clientOptions).Get(url, "", nullptr);
        });
        m_listener->Start();
        try {
            m_spareKeyMaker = std::make_unique<TThread>([spareKeyFile, password = env.vault.password] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); // behind serving pages
                StoreSpareServerKey(spareKeyFile, password);
            });
        } catch (const std::exception&) {
            // Without a spare key the next start makes its key itself.
        }

        StartWatchers();
        HookWatcherEvents();
        return std::nullopt;
    } catch (const std::exception& e) {
        prompter.MessageDialog(product, e.what(), DialogKind::Error, ButtonSet(DialogButton::OK));
        return 1;
    }
}

void TMainForm::OnServerStatus(uint8_t status)
{
    m_model.OnServerStatus(
        status, m_listener ? m_listener->RequestedPort() : m_port, m_listener ? m_listener->BoundPort() : 0);
    RenderTray();
}

void TMainForm::ExitItemClick()
{
    m_model.BeginQuit();
    RenderTray();
    if (m_listener) {
        m_listener->Terminate();
        m_listener->RemoveUploadFiles();
    }
    // Open connections, watchers and windows are not waited for.
    std::fflush(nullptr);
    ::_exit(200);
}

void TMainForm::AboutClick()
{
    show();
    raise();
    activateWindow();
}

void TMainForm::sitesMgrMenuItmClick()
{
    TSettingsFormContext context;
    context.prompter = m_options.prompter;
    context.installCertificates = [this] { InstallCertificatesNow(); };
    context.resetPrintJobsWatcher = [this] { ResetPrintJobsWatcher(); };
    // No parent window: the settings window has its own taskbar entry.
    ShowSettingsWindow(nullptr, context);
}

void TMainForm::viewLogsMenuClick()
{
    if (!logger)
        return;
    TViewLogsForm form(*logger, this);
    form.exec();
}

void TMainForm::mousePressEvent(QMouseEvent*)
{
    hide();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}

} // namespace pb
