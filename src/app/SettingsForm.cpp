#include "app/SettingsForm.h"

#include "app/Artwork.h"
#include "app/DesktopOpener.h"
#include "app/FileDialog.h"
#include "certificates/CertificateDefaults.h"
#include "certificates/CertificateInstaller.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "prompts/Prompter.h"
#include "settings/ConfigManager.h"
#include "sites/SiteLists.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace pb {

namespace {

constexpr const char* kSanFileName = "san";
constexpr const char* kThreadsKey = "PrintJobsWatcherMaxThreads";
constexpr const char* kSiteRefusedText
    = "Enter a site with a host name, such as https://example.com:8443, example.com or *.example.com.";

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// The proxy fields find their setting by position: 0 is the host, 1 the port, 2 the user name, 3
// the password and 4 the authentication. FormCreate and btnProxyApplyClick both rely on this
// order, so a change to ConfigKeys must keep these positions.
std::string ConfigKey(size_t position)
{
    return std::string(TConfigManager::ConfigKeys.at(position));
}

/// A setting from a field: the text when there is some, otherwise the key is deleted (an empty
/// value is never stored).
void StoreOrDelete(const std::string& key, const std::string& value)
{
    if (value.empty())
        TConfigManager::DeleteKey(key);
    else
        TConfigManager::SetString(key, value);
}

/// The list entry for the text typed into the site field: the host, followed by ":" and the port
/// when a port other than 0 is named; scheme, user, path and query are dropped. Empty when the
/// text names no host or does not split.
std::string SiteEntryOf(const std::string& text)
{
    // The check reads a single name as a path (the origin "null" names no site); typed here, a
    // name without a scheme is the host, so it is read as an authority.
    const bool hasAuthorityMark = text.find("://") != std::string::npos || text.rfind("//", 0) == 0;
    try {
        // A bare "example.com" is passed on as "//example.com". With host example.com and port
        // 8443 the entry becomes "example.com:8443"; with port 0 it is "example.com".
        const TSiteParts parts = SplitSite(hasAuthorityMark ? text : "//" + text);
        if (parts.host.empty())
            return {};
        return parts.port != 0 ? parts.host + ":" + std::to_string(parts.port) : parts.host;
    } catch (const std::invalid_argument&) {
        // Text that cannot be split counts as having no host, so btnAddClick shows its own
        // explanation instead of the exception's message.
        return {};
    }
}

/// The vault in force for these fields, as the next start will open it.
TVaultLocation VaultFor(const std::string& path, const std::string& password)
{
    return ResolveVaultLocation(
        path, password, GetInstallationFolder(), Branding().productName, DefaultVaultPassword());
}

/// Refuses a vault that the next start could not open, with the texts the vault loader uses.
/// A default vault that does not exist yet is made by the next start, so it passes.
void CheckVaultOpens(const TVaultLocation& vault)
{
    const bool exists = FileExists(vault.path);
    if (!exists && vault.isDefault)
        return;
    if (!exists)
        throw std::runtime_error(FormatText(kVaultMissingFormat, vault.path));
    // Any standard exception while loading the file or reading its first certificate leaves isCa
    // false. A file that does not load with this password and one whose first certificate is not
    // an authority therefore end in the same message.
    bool isCa = false;
    try {
        const auto storage = LoadVaultFile(vault.path, vault.password);
        isCa = IsCertificateAuthority(storage->At(0).certificate.get());
    } catch (const std::exception&) {
        isCa = false;
    }
    if (!isCa)
        throw std::runtime_error(FormatText(kVaultInvalidFormat, vault.path));
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    // As in the original window, Enter in a field presses no button: several of them delete.
    button->setAutoDefault(false);
    button->setMinimumWidth(80);
    return button;
}

QLabel* Caption(const char* name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

QLineEdit* Edit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    return edit;
}

void MaskWithStars(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    // Character 42 is the asterisk; the style sheet replaces the password character of the current
    // Qt style. The echo mode must be set as well, since this property only chooses the character
    // that hides the text.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

QListWidget* ListBox(const char* name, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromUtf8(name));
    // Extended selection allows several rows at once, which is why the delete handlers work on a
    // vector of texts.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

// Replaces the whole content of the widget, so an earlier selection is lost and the rows follow
// the order of entries.
void ShowEntries(QListWidget* list, const std::vector<std::string>& entries)
{
    list->clear();
    for (const std::string& entry : entries)
        list->addItem(Q(entry));
}

// Collects the texts in row order, not in the order they were selected. Two selected rows with
// equal text give that text twice, so RemoveEach removes two entries.
std::vector<std::string> SelectedTexts(const QListWidget* list)
{
    std::vector<std::string> out;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected())
            out.push_back(S(list->item(row)->text()));
    return out;
}

/// Removes one entry equal to each of texts (the file may have changed since it was shown).
void RemoveEach(std::vector<std::string>& entries, const std::vector<std::string>& texts)
{
    // Each text removes the first equal entry still present: from a, b, a the text a leaves b, a.
    // A text no longer in the list is passed over.
    for (const std::string& text : texts)
        if (const auto it = std::find(entries.begin(), entries.end(), text); it != entries.end())
            entries.erase(it);
}

} // namespace

TSettingsForm::TSettingsForm(TSettingsFormContext context, QWidget* owner)
    : QDialog(owner,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
            | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_context(std::move(context))
{
    if (!m_context.prompter)
        throw std::invalid_argument("The settings window needs a prompter");
    if (!m_context.opener) {
        m_ownOpener = std::make_unique<QtDesktopOpener>();
        m_context.opener = m_ownOpener.get();
    }
    if (!m_context.fileDialog) {
        m_ownFileDialog = std::make_unique<QtFileDialog>();
        m_context.fileDialog = m_ownFileDialog.get();
    }

    setObjectName(QStringLiteral("SettingsForm"));
    setFixedSize(615, 447);
    setModal(true);

    tabSettings = new QTabWidget(this);
    tabSettings->setObjectName(QStringLiteral("tabSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tabSettings);

    const std::pair<const char*, void (TSettingsForm::*)(QWidget*)> tabs[] = {
        { "Sites Manager", &TSettingsForm::BuildSitesTab },
        { "Proxy", &TSettingsForm::BuildProxyTab },
        { "Security Certificate", &TSettingsForm::BuildSecurityTab },
        { "Advanced Options", &TSettingsForm::BuildAdvancedTab },
    };
    for (const auto& [caption, build] : tabs) {
        auto* page = new QWidget(tabSettings);
        (this->*build)(page);
        tabSettings->addTab(page, QString::fromUtf8(caption));
    }

    FormCreate();

    if (const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::BuildSitesTab(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    Label1 = Caption("Label1", "", page);
    column->addWidget(Label1);

    pageControl1 = new QTabWidget(page);
    pageControl1->setObjectName(QStringLiteral("pageControl1"));
    const auto addListTab = [this](QWidget*& tab, QListWidget*& list, const char* tabName, const char* listName,
                                const char* caption, int image) {
        tab = new QWidget(pageControl1);
        tab->setObjectName(QString::fromUtf8(tabName));
        list = ListBox(listName, tab);
        auto* fill = new QVBoxLayout(tab);
        fill->setContentsMargins(4, 4, 4, 4);
        fill->addWidget(list);
        pageControl1->addTab(tab, SiteListImage(image), QString::fromUtf8(caption));
    };
    addListTab(allowedTab, allowedLst, "allowedTab", "allowedLst", "Allowed", 0);
    addListTab(blockedTab, blockedLst, "blockedTab", "blockedLst", "Blocked", 1);
    column->addWidget(pageControl1, 1);

    auto* row = new QHBoxLayout;
    txtURL = Edit("txtURL", page);
    btnAdd = Button("btnAdd", "Add", page);
    deleteBtn = Button("deleteBtn", "Delete", page);
    clearBtn = Button("clearBtn", "Clear all", page);
    row->addWidget(txtURL, 1);
    row->addWidget(btnAdd);
    row->addWidget(deleteBtn);
    row->addWidget(clearBtn);
    column->addLayout(row);

    connect(pageControl1, &QTabWidget::currentChanged, this, [this] { pageControl1Change(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(deleteBtn, &QPushButton::clicked, this, [this] { Guarded([this] { deleteBtnClick(); }); });
    connect(clearBtn, &QPushButton::clicked, this, [this] { Guarded([this] { clearBtnClick(); }); });
}

void TSettingsForm::BuildProxyTab(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(1, 300);
    grid->setColumnStretch(2, 1);
    txtProxyHost = Edit("txtProxyHost", page);
    txtProxyPort = Edit("txtProxyPort", page);
    txtProxyPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtProxyPort));
    cboProxyAuth = new QComboBox(page);
    cboProxyAuth->setObjectName(QStringLiteral("cboProxyAuth"));
    cboProxyAuth->addItems({ QString(), QStringLiteral("NTLM"), QStringLiteral("DIGEST"), QStringLiteral("BASIC") });
    txtProxyUsername = Edit("txtProxyUsername", page);
    txtProxyPassword = Edit("txtProxyPassword", page);
    MaskWithStars(txtProxyPassword);

    const std::pair<QLabel*, QWidget*> rows[] = {
        { Caption("lblProxyHost", "Host", page), txtProxyHost },
        { Caption("lblProxyPort", "Port", page), txtProxyPort },
        { Caption("lblProxyAuth", "Authetication", page), cboProxyAuth },
        { Caption("lblProxyUsername", "Username", page), txtProxyUsername },
        { Caption("lblProxyPassword", "Password", page), txtProxyPassword },
    };
    int line = 0;
    for (const auto& [label, field] : rows) {
        label->setBuddy(field);
        grid->addWidget(label, line, 0);
        grid->addWidget(field, line, 1);
        ++line;
    }
    column->addLayout(grid);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    btnProxyClearAll = Button("btnProxyClearAll", "Clear all", page);
    btnProxyApply = Button("btnProxyApply", "Apply", page);
    buttons->addStretch(1);
    buttons->addWidget(btnProxyClearAll);
    buttons->addWidget(btnProxyApply);
    column->addLayout(buttons);

    connect(btnProxyApply, &QPushButton::clicked, this, [this] { Guarded([this] { btnProxyApplyClick(); }); });
    connect(btnProxyClearAll, &QPushButton::clicked, this, [this] { Guarded([this] { btnProxyClearAllClick(); }); });
}

void TSettingsForm::BuildSecurityTab(QWidget* page)
{
    auto* column = new QVBoxLayout(page);

    gbCA = new QGroupBox(QStringLiteral("Certificate Authority (CA)"), page);
    gbCA->setObjectName(QStringLiteral("gbCA"));
    auto* ca = new QGridLayout(gbCA);
    txtPFXFilePath = Edit("txtPFXFilePath", gbCA);
    txtPFXFilePath->setReadOnly(true);
    btnPFXOpen = Button("btnPFXOpen", "Open...", gbCA);
    txtPFXPassword = Edit("txtPFXPassword", gbCA);
    MaskWithStars(txtPFXPassword);
    btnPFXApply = Button("btnPFXApply", "Apply", gbCA);
    btnPFXClearAll = Button("btnPFXClearAll", "Clear all", gbCA);
    ca->addWidget(Caption("lblPFXFilePath", "PFX File Path:", gbCA), 0, 0);
    ca->addWidget(txtPFXFilePath, 0, 1);
    ca->addWidget(btnPFXOpen, 0, 2);
    ca->addWidget(Caption("lblPFXPassword", "PFX Password:", gbCA), 1, 0);
    ca->addWidget(txtPFXPassword, 1, 1);
    auto* caButtons = new QHBoxLayout;
    caButtons->addStretch(1);
    caButtons->addWidget(btnPFXApply);
    caButtons->addWidget(btnPFXClearAll);
    ca->addLayout(caButtons, 2, 1, 1, 2);
    column->addWidget(gbCA);

    auto* san = new QGroupBox(QStringLiteral("Additional Subject Alternative Names (SAN)"), page);
    san->setObjectName(QStringLiteral("gbSAN"));
    auto* sanRow = new QHBoxLayout(san);
    lstSAN = ListBox("lstSAN", san);
    sanRow->addWidget(lstSAN, 1);
    auto* sanSide = new QVBoxLayout;
    txtSAN = Edit("txtSAN", san);
    txtSAN->setMinimumWidth(200);
    btnAddSAN = Button("btnAddSAN", "Add", san);
    btnDeleteSAN = Button("btnDeleteSAN", "Delete", san);
    btnClearAllSAN = Button("btnClearAllSAN", "Clear all", san);
    sanSide->addWidget(txtSAN);
    auto* sanButtons = new QHBoxLayout;
    sanButtons->addWidget(btnAddSAN);
    sanButtons->addWidget(btnDeleteSAN);
    sanButtons->addWidget(btnClearAllSAN);
    sanSide->addLayout(sanButtons);
    sanSide->addStretch(1);
    sanRow->addLayout(sanSide);
    column->addWidget(san, 1);

    auto* certificates = new QHBoxLayout;
    btnGenServerCert = Button("btnGenServerCert", "Generate Server Certificate...", page);
    btnOpenCurServerCert = Button("btnOpenCurServerCert", "Open Current Server Certificate...", page);
    certificates->addWidget(btnGenServerCert);
    certificates->addWidget(btnOpenCurServerCert);
    certificates->addStretch(1);
    column->addLayout(certificates);

    connect(btnPFXOpen, &QPushButton::clicked, this, [this] { Guarded([this] { btnPFXOpenClick(); }); });
    connect(btnPFXApply, &QPushButton::clicked, this, [this] { Guarded([this] { btnPFXApplyClick(); }); });
    connect(btnPFXClearAll, &QPushButton::clicked, this, [this] { Guarded([this] { btnPFXClearAllClick(); }); });
    connect(btnAddSAN, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddSANClick(); }); });
    connect(btnDeleteSAN, &QPushButton::clicked, this, [this] { Guarded([this] { btnDeleteSANClick(); }); });
    connect(btnClearAllSAN, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearAllSANClick(); }); });
    connect(btnGenServerCert, &QPushButton::clicked, this, [this] { Guarded([this] { btnGenServerCertClick(); }); });
    connect(btnOpenCurServerCert, &QPushButton::clicked, this,
        [this] { Guarded([this] { btnOpenCurServerCertClick(); }); });
}

void TSettingsForm::BuildAdvancedTab(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    gbPrintJobsWatcher = new QGroupBox(QStringLiteral("Print Jobs Watcher"), page);
    gbPrintJobsWatcher->setObjectName(QStringLiteral("gbPrintJobsWatcher"));
    auto* row = new QHBoxLayout(gbPrintJobsWatcher);
    sePrintJobsWatcherThreads = new QSpinBox(gbPrintJobsWatcher);
    sePrintJobsWatcherThreads->setObjectName(QStringLiteral("sePrintJobsWatcherThreads"));
    sePrintJobsWatcherThreads->setRange(0, 100);
    sePrintJobsWatcherThreads->setAlignment(Qt::AlignCenter);
    sePrintJobsWatcherThreads->setMinimumWidth(80);
    btnPrintJobsThreadsApply = Button("btnPrintJobsThreadsApply", "Apply", gbPrintJobsWatcher);
    row->addWidget(Caption("lblPrintJobsWatcherThreads", "Number of concurrent processes:", gbPrintJobsWatcher));
    row->addWidget(sePrintJobsWatcherThreads);
    row->addWidget(btnPrintJobsThreadsApply);
    row->addStretch(1);
    column->addWidget(gbPrintJobsWatcher);
    column->addStretch(1);

    connect(btnPrintJobsThreadsApply, &QPushButton::clicked, this,
        [this] { Guarded([this] { btnPrintJobsThreadsApplyClick(); }); });
}

void TSettingsForm::FormCreate()
{
    setWindowIcon(ApplicationIcon());
    setWindowTitle(Q(Branding().productName + " - Settings"));

    const std::string dataFolder = GetDataFolder();
    m_allowListPath = JoinPath(dataFolder, kAllowListFileName);
    m_blockListPath = JoinPath(dataFolder, kBlockListFileName);
    m_sanPath = JoinPath(dataFolder, kSanFileName);
    // The lists of an older version move over first; making them empty here would lose them.
    MigrateSiteLists(dataFolder);
    ShowEntries(allowedLst, LoadListFile(m_allowListPath));
    ShowEntries(blockedLst, LoadListFile(m_blockListPath));

    txtProxyHost->setText(Q(TConfigManager::GetString(ConfigKey(0), "")));
    txtProxyPort->setText(Q(TConfigManager::GetString(ConfigKey(1), "")));
    txtProxyUsername->setText(Q(TConfigManager::GetString(ConfigKey(2), "")));
    txtProxyPassword->setText(Q(TConfigManager::GetString(ConfigKey(3), "")));
    cboProxyAuth->setCurrentIndex(cboProxyAuth->findText(
        Q(TConfigManager::GetString(ConfigKey(4), "")), Qt::MatchExactly | Qt::MatchCaseSensitive));

    ShowEntries(lstSAN, LoadListFile(m_sanPath));

    const std::string& product = Branding().productName;
    gbCA->setEnabled(!IsPelarionProduct(product) && !IsVarnelProduct(product));
    const TVaultLocation vault
        = VaultFor(TConfigManager::GetString("VaultFilePath", ""), TConfigManager::GetString("VaultPassword", ""));
    txtPFXFilePath->setText(Q(vault.path));
    // The built-in password is never shown: an empty field stands for it.
    txtPFXPassword->setText(vault.password == DefaultVaultPassword() ? QString() : Q(vault.password));

    m_restartPrintJobsWatcher = false;

    // A count that is not a number must not keep the window from opening.
    const std::optional<int> threads = ParseDecimal(TConfigManager::GetString(kThreadsKey, ""));
    sePrintJobsWatcherThreads->setValue(threads ? *threads : AvailableProcessorCount());

    tabSettings->setCurrentIndex(0);
    pageControl1->setCurrentIndex(0);
    UpdateSitesLabel();
}

void TSettingsForm::Guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        m_context.prompter->MessageDialog(
            Branding().productName, e.what(), DialogKind::Error, ButtonSet(DialogButton::OK));
    }
}

void TSettingsForm::Inform(const std::string& text)
{
    m_context.prompter->MessageDialog(
        Branding().productName, text, DialogKind::Information, ButtonSet(DialogButton::OK));
}

void TSettingsForm::UpdateSitesLabel()
{
    Label1->setText(pageControl1->currentWidget() == blockedTab
            ? QStringLiteral("Banned Sites")
            : QStringLiteral("Authorized Sites with permanent access"));
}

// Uses the same test as ActiveList and UpdateSitesLabel. The three must agree, or an edit would go
// to one file while the other list or caption is on screen.
std::string TSettingsForm::ActiveListPath() const
{
    return pageControl1->currentWidget() == blockedTab ? m_blockListPath : m_allowListPath;
}

QListWidget* TSettingsForm::ActiveList() const
{
    return pageControl1->currentWidget() == blockedTab ? blockedLst : allowedLst;
}

void TSettingsForm::ChangeListFile(
    const std::string& path, QListWidget* list, const std::function<void(std::vector<std::string>&)>& change)
{
    std::vector<std::string> entries = LoadListFile(path);
    change(entries);
    SaveListFile(path, entries);
    ShowEntries(list, entries);
}

void TSettingsForm::pageControl1Change()
{
    UpdateSitesLabel();
}

void TSettingsForm::btnAddClick()
{
    const std::string entry = SiteEntryOf(S(txtURL->text()));
    if (entry.empty()) {
        m_context.prompter->MessageDialog(
            Branding().productName, kSiteRefusedText, DialogKind::Warning, ButtonSet(DialogButton::OK));
        return;
    }
    ChangeListFile(
        ActiveListPath(), ActiveList(), [&entry](std::vector<std::string>& entries) { entries.push_back(entry); });
    txtURL->clear();
}

void TSettingsForm::deleteBtnClick()
{
    const std::vector<std::string> selected = SelectedTexts(ActiveList());
    ChangeListFile(ActiveListPath(), ActiveList(),
        [&selected](std::vector<std::string>& entries) { RemoveEach(entries, selected); });
}

void TSettingsForm::clearBtnClick()
{
    // Empties only the list on the visible page, and does so at once without asking.
    ChangeListFile(ActiveListPath(), ActiveList(), [](std::vector<std::string>& entries) { entries.clear(); });
}

// Saves the five proxy settings by the positions described at ConfigKey. An empty field deletes
// its key, so a cleared host is not kept as an empty value.
void TSettingsForm::btnProxyApplyClick()
{
    StoreOrDelete(ConfigKey(0), S(txtProxyHost->text()));
    StoreOrDelete(ConfigKey(1), S(txtProxyPort->text()));
    StoreOrDelete(ConfigKey(2), S(txtProxyUsername->text()));
    StoreOrDelete(ConfigKey(3), S(txtProxyPassword->text()));
    // Index 0 is the empty item and -1 means no selection; both pass an empty string, which
    // deletes the setting.
    StoreOrDelete(ConfigKey(4), cboProxyAuth->currentIndex() > 0 ? S(cboProxyAuth->currentText()) : std::string());
    Inform("Proxy settings were saved!");
}

void TSettingsForm::btnProxyClearAllClick()
{
    for (QLineEdit* edit : { txtProxyHost, txtProxyPort, txtProxyUsername, txtProxyPassword })
        edit->clear();
    cboProxyAuth->setCurrentIndex(0);
    btnProxyApplyClick();
}

void TSettingsForm::btnPFXOpenClick()
{
    const std::string path = m_context.fileDialog->ChooseFileToOpen(this, "PFX file (*.pfx)");
    // An empty path, or one that names no existing file, leaves the field unchanged. The choice is
    // not stored until Apply.
    if (!path.empty() && FileExists(path))
        txtPFXFilePath->setText(Q(path));
}

void TSettingsForm::btnPFXApplyClick()
{
    const std::string path = S(txtPFXFilePath->text());
    std::string password = S(txtPFXPassword->text());
    // Typing the built-in password means the same as leaving the field empty: the key is deleted,
    // and FormCreate shows an empty field again.
    if (password == DefaultVaultPassword())
        password.clear();
    // A vault that does not open would stop the next start (or, for the default file under another
    // password, make the start replace its CA), so it is refused before anything is saved. The
    // default file under the built-in password is the start's own to make or mend.
    const TVaultLocation vault = VaultFor(path, password);
    // The check is skipped only for the default file under the built-in password. The default file
    // under another password is checked if it exists, and a file elsewhere must exist and open. A
    // failure throws before the two settings below are touched, so the old pair stays in force.
    if (!vault.isDefault || vault.password != DefaultVaultPassword())
        CheckVaultOpens(vault);
    StoreOrDelete("VaultFilePath", path);
    StoreOrDelete("VaultPassword", password);
    Inform("Certificate Authority (CA) settings were saved!");
}

// Changes nothing in the settings. A following Apply finds both fields empty and, once its check
// passes, deletes both keys.
void TSettingsForm::btnPFXClearAllClick()
{
    txtPFXFilePath->clear();
    txtPFXPassword->clear();
}

void TSettingsForm::btnAddSANClick()
{
    // The name is added exactly as typed, without the conversion that SiteEntryOf does for sites.
    const std::string name = S(txtSAN->text());
    ChangeListFile(m_sanPath, lstSAN, [&name](std::vector<std::string>& entries) { entries.push_back(name); });
    txtSAN->clear();
}

void TSettingsForm::btnDeleteSANClick()
{
    const std::vector<std::string> selected = SelectedTexts(lstSAN);
    ChangeListFile(
        m_sanPath, lstSAN, [&selected](std::vector<std::string>& entries) { RemoveEach(entries, selected); });
}

void TSettingsForm::btnClearAllSANClick()
{
    ChangeListFile(m_sanPath, lstSAN, [](std::vector<std::string>& entries) { entries.clear(); });
}

// The installation itself is done by the callback from the context. Without one the exception
// becomes an error box through Guarded, and the success message appears only when the callback
// returns normally.
void TSettingsForm::btnGenServerCertClick()
{
    if (!m_context.installCertificates)
        throw std::logic_error("The certificates cannot be installed from this window");
    m_context.installCertificates();
    Inform(FormatText(kCertificatesInstalledFormat, Branding().productName));
}

void TSettingsForm::btnOpenCurServerCertClick()
{
    (void)m_context.opener->OpenFile(GetServerCertFilePath());
}

void TSettingsForm::btnPrintJobsThreadsApplyClick()
{
    // The count is saved before the window closes because the new watcher takes its thread count
    // from the settings.
    TConfigManager::SetString(kThreadsKey, std::to_string(sePrintJobsWatcherThreads->value()));
    Inform("Print Jobs Watcher settings were saved!");
    // Only a request: the form does not reset the watcher itself. ShowSettingsWindow reads the
    // flag after accept has ended exec.
    m_restartPrintJobsWatcher = true;
    accept();
}

void ShowSettingsWindow(QWidget* owner, const TSettingsFormContext& context)
{
    bool restart = false;
    try {
        TSettingsForm form(context, owner);
        form.exec();
        restart = form.RestartPrintJobsWatcher();
    } catch (const std::exception& e) {
        if (context.prompter)
            context.prompter->MessageDialog(
                Branding().productName, e.what(), DialogKind::Error, ButtonSet(DialogButton::OK));
        return;
    }
    if (restart && context.resetPrintJobsWatcher)
        context.resetPrintJobsWatcher();
}

} // namespace pb
