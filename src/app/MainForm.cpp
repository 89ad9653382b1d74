#include "app/MainForm.h"

#include "app/Artwork.h"
#include "app/SettingsForm.h"
#include "app/ViewLogsForm.h"
#include "certificates/CertificateInstaller.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "core/FreeImageLibrary.h"
#include "core/WorkFolder.h"
#include "platform/linux/JsonLinesEventLog.h"
#include "printing/Handlers.h"
#include "printing/WorkFolders.h"
#include "printing/documents/OfficeConverter.h"
#include "printing/info/PrintersWatcher.h"
#include "printing/printer/AppPrinters.h"
#include "prompts/Prompter.h"
#include "queries/Handlers.h"
#include "scanning/Handlers.h"
#include "server/ServerThread.h"
#include "sessions/Handlers.h"
#include "settings/ConfigManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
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
    , m_services({ m_options.gui, m_options.prompter, m_options.systemRoot, m_options.printerInfo }, logger)
{
    BuildForm();
    m_port = Branding().port;
    setWindowTitle(Q(Branding().productName));
    m_model.SetProduct(Branding().productName, GetShortVersionString());
    RenderTray();
}

TMainForm::~TMainForm()
{
    // Scans left running may still encode pages (and FreeImage may have something to say) after
    // the event log is gone.
    SetFreeImageEventLog(nullptr);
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

void TMainForm::InstallCertificatesNow()
{
    m_services.InstallCertificatesNow();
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

void TMainForm::StartWatchers()
{
    m_services.StartWatchers();
}

void TMainForm::HookWatcherEvents()
{
    m_services.HookWatcherEvents(
        [this](uint32_t type, const TExtendedInfoPrinter& update, bool last) { OnPrintersChanged(type, update, last); },
        [this](const std::string& name) { OnDefaultPrinterChanged(name); });
}

void TMainForm::OnPrintersChanged(uint32_t type, const TExtendedInfoPrinter&, bool)
{
    // On the watcher's thread, under its lock, which the GUI thread may be waiting for (a page
    // subscribing): the work is queued, never waited for.
    m_options.gui->Post([this, type] {
        try {
            // Read again at the next selection: a job waiting in a prompt keeps what it prints on.
            if (Printer)
                Printer->PrintersChanged();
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
                Printer->PrintersChanged();
        } catch (const std::exception& e) {
            logger->Write(EventType::Error,
                std::string("Default printer changed but could not refresh printers information. Reason: ") + e.what());
        }
    });
}

void TMainForm::ResetPrintJobsWatcher()
{
    m_services.ResetPrintJobsWatcher();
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
        if (m_options.eventLogMade)
            m_options.eventLogMade(logger.get());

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

        if (!std::filesystem::exists(m_services.CertificateEnvironment().vault.path))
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
        queries::RegisterHandlers(m_handlers, m_services.Scanning());
        printing::RegisterHandlers(m_handlers, m_services.Printing());
        scanning::RegisterHandlers(m_handlers, m_services.Scanning());
        sessions::RegisterHandlers(m_handlers);
        // What a run that was killed or crashed left behind, print data among it.
        RemoveStaleWorkFolders();

        m_services.CreateListener(m_port);
        m_services.CreateWatchers();
        m_services.StartServer(m_handlers, [this](uint8_t status) { OnServerStatus(status); });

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
    const THTTPSServerListeningThread* listener = m_services.Listener();
    m_model.OnServerStatus(status, listener ? listener->RequestedPort() : m_port, listener ? listener->BoundPort() : 0);
    RenderTray();
}

void TMainForm::ExitItemClick()
{
    Quit(200);
}

void TMainForm::Terminate()
{
    Quit(0);
}

void TMainForm::Quit(int exitCode)
{
    m_model.BeginQuit();
    RenderTray();
    if (THTTPSServerListeningThread* listener = m_services.Listener()) {
        listener->Terminate();
        listener->RemoveUploadFiles();
    }
    // Nothing of a job in progress is left behind: the office processes of a conversion, then
    // the folders of every job, drawn document and conversion.
    EndOfficeConversions();
    RemoveEveryHeldFolder();
    // Open connections, watchers and windows are not waited for.
    std::fflush(nullptr);
    ::_exit(exitCode);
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
