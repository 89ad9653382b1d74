#include "app/AppServices.h"

#include "app/ServingWait.h"
#include "certificates/CertificateDefaults.h"
#include "certificates/CertificateInstaller.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "http/HTTPClient.h"
#include "platform/linux/FirefoxPolicyStore.h"
#include "platform/linux/JsonLinesEventLog.h"
#include "platform/linux/NssTrustStore.h"
#include "platform/linux/SaneScannerSource.h"
#include "platform/linux/SystemTrustStore.h"
#include "printing/info/DefaultPrinterWatcher.h"
#include "printing/info/PrintJobsWatcher.h"
#include "printing/info/PrintersWatcher.h"
#include "prompts/Prompter.h"
#include "scanning/ScannersWatcher.h"
#include "server/ServerThread.h"
#include "settings/ConfigManager.h"
#include "sites/SiteLists.h"

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace pb {

TAppServices::TAppServices(Options options, const std::unique_ptr<JsonLinesEventLog>& eventLog)
    : m_options(std::move(options))
    , logger(eventLog)
{
}

TAppServices::~TAppServices()
{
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
    // The watchers write to the tray form's event log and queue work for it; they are stopped (at
    // once) before either goes. The printers watcher itself stays for the handlers still
    // subscribed there, which withdraw when their connections end, and handlers may still hold
    // shares of the print-jobs watcher.
    if (const auto printJobs = m_printing.PrintJobsWatcher())
        printJobs->Stop();
    if (m_defaultPrinterWatcher)
        m_defaultPrinterWatcher->Stop();
    if (m_printersWatcher) {
        m_printersWatcher->Stop();
        (void)m_printersWatcher.release();
    }
}

TCertificateEnvironment TAppServices::CertificateEnvironment() const
{
    TCertificateEnvironment env;
    env.vault = ResolveVaultLocation(TConfigManager::GetString("VaultFilePath", ""),
        TConfigManager::GetString("VaultPassword", ""), GetInstallationFolder(), Branding().productName,
        DefaultVaultPassword());
    env.paths = DefaultCertificatePaths(m_options.systemRoot);
    env.isElevated = [] { return IsElevatedAdmin(); };
    // The elevated copy gets another HOME and environment: it is told where this user's data is.
    // The wait (the elevation's deadline, its dialog included) lets the GUI thread go on serving.
    env.runElevated = [] {
        const std::vector<std::string> arguments = { "-c", "--data-home=" + GetLocalAppDataFolder() };
        return RunWhileServing([program = GetExecutablePath(), arguments] { return RunElevated(program, arguments); });
    };
    env.eventLog = logger.get();
    if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid && IsElevatedAdmin())
        env.ownerUid = std::atoi(uid);
    return env;
}

std::vector<TrustStore*> TAppServices::TrustStores()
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
        firefox.eventLog = logger.get();
        m_trustStores.push_back(std::make_unique<FirefoxPolicyStore>(firefox));
    }
    std::vector<TrustStore*> stores;
    for (const auto& store : m_trustStores)
        stores.push_back(store.get());
    return stores;
}

void TAppServices::InstallCertificatesNow()
{
    InstallCertificates(CertificateEnvironment(), TrustStores());
}

void TAppServices::CreateListener(int port)
{
    m_listener = std::make_unique<THTTPSServerListeningThread>(port, *m_options.gui);
}

std::shared_ptr<TPrintJobsWatcher> TAppServices::MakePrintJobsWatcher()
{
    // A count that is not a number is logged and the processor count used: it never stops the
    // program or a rebuild.
    return std::make_shared<TPrintJobsWatcher>(
        *logger, TConfigManager::GetPrintJobsWatcherMaxThreads(*logger), *m_options.printerInfo);
}

void TAppServices::CreateWatchers()
{
    if (!m_options.printerInfo)
        return;
    m_printing.SetPrintJobsWatcher(MakePrintJobsWatcher());
    m_printersWatcher = std::make_unique<TPrintersWatcher>(*logger, *m_options.printerInfo, GetHostName());
    m_printing.SetPrintersWatcher(m_printersWatcher.get());
    m_defaultPrinterWatcher = std::make_unique<TDefaultPrinterWatcher>(*logger, *m_options.printerInfo);
}

void TAppServices::StartServer(THandlerRegistry& handlers, StatusEvent onStatus)
{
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
        TDispatcherContext { *logger, *m_options.gui, *m_options.prompter, handlers, CAStorage.get() }, GetDataFolder(),
        [this] { return m_listener->GetInstancesJSON(); } });
    m_listener->SetOnClientConnect([this](const std::string& origin, THTTPSServerThread& connection) {
        return m_acceptor->OnClientConnect(
            origin, connection.Path(), connection, [&connection] { return connection.DeferUpgrade(); });
    });
    m_listener->SetOnStatus(std::move(onStatus));
    m_listener->SetRegistrationRequest(
        [caFile = env.paths.caCopyFile, port = m_listener->RequestedPort()](const std::string& url) {
            // The registration thread waits for it: a few seconds and a few KiB at most.
            THTTPClientOptions clientOptions = RegistrationClientOptions(port);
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
}

void TAppServices::StartWatchers()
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
        if (const auto printJobs = m_printing.PrintJobsWatcher())
            printJobs->Start();
    });
    guarded([this] {
        if (m_printersWatcher)
            m_printersWatcher->Start();
    });
    guarded([this] {
        // The system's own SANE configuration, so that users see their own scanners.
        // Without scanner access the program goes on: the event log tells why scans are refused.
        m_scannersWatcher = std::make_unique<TScannersWatcher>(std::make_unique<SaneScannerSource>(),
            TScannersWatcher::kListingTimeout,
            [this](const std::string& message) { logger->Write(EventType::Error, message); });
        m_scanning.SetScannersWatcher(m_scannersWatcher.get());
    });
    guarded([this] {
        if (m_defaultPrinterWatcher)
            m_defaultPrinterWatcher->Start();
    });
}

void TAppServices::HookWatcherEvents(
    PrintersChangedEvent onPrintersChanged, DefaultPrinterChangedEvent onDefaultPrinterChanged)
{
    if (m_printersWatcher && m_printersWatcher->Running())
        m_printersWatcher->Subscribe(kPrinterChangeAdd | kPrinterChangeDelete, std::move(onPrintersChanged));
    else
        logger->Write(EventType::Warning, "Printer watcher is not running. Can't update printer changes");
    if (m_defaultPrinterWatcher)
        m_defaultPrinterWatcher->SetOnChange(std::move(onDefaultPrinterChanged));
    else
        logger->Write(
            EventType::Warning, "Default printer watcher is not running. Can't update default printer changes");
}

void TAppServices::ResetPrintJobsWatcher()
{
    // Nothing to rebuild before the start sequence has made the watchers and the acceptance.
    if (!m_options.printerInfo || !m_acceptor)
        return;
    try {
        // The new watcher is made and started first: when it cannot be, the old one goes on.
        std::shared_ptr<TPrintJobsWatcher> fresh = MakePrintJobsWatcher();
        fresh->Start();
        m_printing.ReplacePrintJobsWatcher(fresh);
        logger->Write(EventType::Information, "Print Jobs Watcher reset succeeded.");
    } catch (const std::exception&) {
        const std::string& product = Branding().productName;
        m_options.prompter->MessageDialog(product,
            "Print Jobs Watcher reset failed! Please quit and restart " + product, DialogKind::Error,
            ButtonSet(DialogButton::OK));
    }
}

} // namespace pb
