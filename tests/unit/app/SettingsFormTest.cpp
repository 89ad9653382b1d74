#include "app/SettingsForm.h"

#include "app/MainForm.h"

#include "TestCertificates.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"
#include "certificates/CertificateDefaults.h"
#include "certificates/CertificateInstaller.h"
#include "certificates/Certificates.h"
#include "sites/SiteLists.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QValidator>
#include <gmock/gmock.h>
#include <pugixml.hpp>

#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {
namespace {

using test::Child;
using test::ReadText;
using test::WriteText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kRefused
    = "Enter a site with a host name, such as https://example.com:8443, example.com or *.example.com.";

/// The attributes of the settings file's root element as they are on disk.
std::map<std::string, std::string> SettingsOnDisk()
{
    std::map<std::string, std::string> out;
    pugi::xml_document doc;
    if (!doc.load_file(TConfigManager::GetConfigFilePath().c_str()))
        return out;
    for (const pugi::xml_attribute& a : doc.document_element().attributes())
        out[a.name()] = a.value();
    return out;
}

class SettingsFormTest : public test::WindowTest {
protected:
    TSettingsFormContext Context()
    {
        TSettingsFormContext context;
        context.prompter = &m_prompter;
        context.opener = &m_opener;
        context.fileDialog = &m_fileDialog;
        context.installCertificates = [this] {
            ++m_installs;
            if (!m_installFailure.empty())
                throw std::runtime_error(m_installFailure);
        };
        return context;
    }

    std::unique_ptr<TSettingsForm> Open() { return std::make_unique<TSettingsForm>(Context()); }

    template <class T> T* Get(const TSettingsForm& form, const char* name) { return Child<T>(form, name); }

    void Click(const TSettingsForm& form, const char* button) { Get<QPushButton>(form, button)->click(); }
    void Type(const TSettingsForm& form, const char* edit, const std::string& text)
    {
        Get<QLineEdit>(form, edit)->setText(QString::fromStdString(text));
    }
    void ShowBlocked(const TSettingsForm& form) { Get<QTabWidget>(form, "pageControl1")->setCurrentIndex(1); }

    std::vector<std::string> Shown(const TSettingsForm& form, const char* list)
    {
        std::vector<std::string> out;
        const QListWidget* box = Get<QListWidget>(form, list);
        for (int i = 0; i < box->count(); ++i)
            out.push_back(box->item(i)->text().toStdString());
        return out;
    }

    /// Writes a vault holding a small test CA.
    std::string WriteTestVault(const std::string& name, const std::string& password)
    {
        TCertificateStorage storage;
        storage.Add(test::MakeTestCa("Settings Test CA"));
        const std::string path = m_root / name;
        SaveVaultFile(storage, path, password);
        return path;
    }

    int m_installs = 0;
    std::string m_installFailure;
};

TEST_F(SettingsFormTest, EveryCaptionAndLabelAsTheWindowGivesThem)
{
    const auto form = Open();
    EXPECT_EQ(form->windowTitle().toStdString(), "Testprint Bridge - Settings");
    EXPECT_EQ(form->size(), QSize(615, 447));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed border";
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

    const auto* tabs = Get<QTabWidget>(*form, "tabSettings");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Sites Manager");
    EXPECT_EQ(tabs->tabText(1), "Proxy");
    EXPECT_EQ(tabs->tabText(2), "Security Certificate");
    EXPECT_EQ(tabs->tabText(3), "Advanced Options");
    EXPECT_EQ(tabs->currentIndex(), 0);
    const auto* inner = Get<QTabWidget>(*form, "pageControl1");
    ASSERT_EQ(inner->count(), 2);
    EXPECT_EQ(inner->tabText(0), "Allowed");
    EXPECT_EQ(inner->tabText(1), "Blocked");
    EXPECT_FALSE(inner->tabIcon(0).isNull());
    EXPECT_FALSE(inner->tabIcon(1).isNull());
    EXPECT_EQ(inner->currentIndex(), 0);

    const std::pair<const char*, const char*> buttons[] = {
        { "btnAdd", "Add" },
        { "deleteBtn", "Delete" },
        { "clearBtn", "Clear all" },
        { "btnProxyClearAll", "Clear all" },
        { "btnProxyApply", "Apply" },
        { "btnPFXOpen", "Open..." },
        { "btnPFXApply", "Apply" },
        { "btnPFXClearAll", "Clear all" },
        { "btnAddSAN", "Add" },
        { "btnDeleteSAN", "Delete" },
        { "btnClearAllSAN", "Clear all" },
        { "btnGenServerCert", "Generate Server Certificate..." },
        { "btnOpenCurServerCert", "Open Current Server Certificate..." },
        { "btnPrintJobsThreadsApply", "Apply" },
    };
    for (const auto& [name, caption] : buttons)
        if (const auto* b = Get<QPushButton>(*form, name)) {
            EXPECT_EQ(b->text().toStdString(), caption) << name;
            EXPECT_FALSE(b->autoDefault()) << name << ": Enter in a field presses no button";
        }
    const std::pair<const char*, const char*> labels[] = {
        { "Label1", "Authorized Sites with permanent access" },
        { "lblProxyHost", "Host" },
        { "lblProxyPort", "Port" },
        { "lblProxyAuth", "Authetication" },
        { "lblProxyUsername", "Username" },
        { "lblProxyPassword", "Password" },
        { "lblPFXFilePath", "PFX File Path:" },
        { "lblPFXPassword", "PFX Password:" },
        { "lblPrintJobsWatcherThreads", "Number of concurrent processes:" },
    };
    for (const auto& [name, text] : labels)
        if (const auto* l = Get<QLabel>(*form, name)) {
            EXPECT_EQ(l->text().toStdString(), text) << name;
        }
    const std::pair<const char*, const char*> groups[] = {
        { "gbCA", "Certificate Authority (CA)" },
        { "gbSAN", "Additional Subject Alternative Names (SAN)" },
        { "gbPrintJobsWatcher", "Print Jobs Watcher" },
    };
    for (const auto& [name, title] : groups)
        if (const auto* g = Get<QGroupBox>(*form, name)) {
            EXPECT_EQ(g->title().toStdString(), title) << name;
        }

    const auto* auth = Get<QComboBox>(*form, "cboProxyAuth");
    ASSERT_EQ(auth->count(), 4);
    EXPECT_EQ(auth->itemText(0), "");
    EXPECT_EQ(auth->itemText(1), "NTLM");
    EXPECT_EQ(auth->itemText(2), "DIGEST");
    EXPECT_EQ(auth->itemText(3), "BASIC");
    for (const char* masked : { "txtProxyPassword", "txtPFXPassword" })
        EXPECT_EQ(Get<QLineEdit>(*form, masked)->echoMode(), QLineEdit::Password) << masked;
    EXPECT_TRUE(Get<QLineEdit>(*form, "txtPFXFilePath")->isReadOnly());
    const auto* spin = Get<QSpinBox>(*form, "sePrintJobsWatcherThreads");
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 100);
    EXPECT_TRUE(spin->alignment() & Qt::AlignHCenter);

    // Only digits go into the proxy port.
    QLineEdit* port = Get<QLineEdit>(*form, "txtProxyPort");
    int cursor = 0;
    QString digits = QStringLiteral("8080");
    QString letters = QStringLiteral("80a");
    EXPECT_EQ(port->validator()->validate(digits, cursor), QValidator::Acceptable);
    EXPECT_EQ(port->validator()->validate(letters, cursor), QValidator::Invalid);
}

TEST_F(SettingsFormTest, TheSitesLabelFollowsTheActiveList)
{
    const auto form = Open();
    ShowBlocked(*form);
    EXPECT_EQ(Get<QLabel>(*form, "Label1")->text(), "Banned Sites");
    Get<QTabWidget>(*form, "pageControl1")->setCurrentIndex(0);
    EXPECT_EQ(Get<QLabel>(*form, "Label1")->text(), "Authorized Sites with permanent access");
}

TEST_F(SettingsFormTest, AddStoresTheHostAndPortOfTheTypedSite)
{
    struct Case {
        const char* typed;
        const char* entry; // nullptr: refused
    };
    const Case cases[] = {
        { "https://Shop.example.com:8443/x?y", "Shop.example.com:8443" },
        { "https://Shop.example.com/x?y", "Shop.example.com" },
        { "Shop.example.com", "Shop.example.com" },
        { "*.example.com", "*.example.com" },
        { "http://user:secret@printers.example:80/path", "printers.example:80" },
        { "192.168.1.20:9100", "192.168.1.20:9100" },
        { "wss://[::1]:8181/", "[::1]:8181" },
        { "https://port0.example:0/", "port0.example" },
        { "", nullptr },
        { "https:///only/a/path", nullptr },
        { "https://:8443/", nullptr },
        { "http://host.example:99999/", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        WriteText(DataFile(kAllowListFileName), "kept\r\n");
        const auto form = Open();
        const size_t messagesBefore = Messages().size();
        Type(*form, "txtURL", c.typed);
        Click(*form, "btnAdd");
        if (c.entry) {
            EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), std::string("kept\r\n") + c.entry + "\r\n");
            EXPECT_THAT(Shown(*form, "allowedLst"), ElementsAre("kept", c.entry));
            EXPECT_EQ(Get<QLineEdit>(*form, "txtURL")->text(), "");
            EXPECT_EQ(Messages().size(), messagesBefore) << "adding shows no box";
        } else {
            EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), "kept\r\n") << "nothing appended";
            ASSERT_EQ(Messages().size(), messagesBefore + 1);
            EXPECT_EQ(Messages().back(), kRefused);
            EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Warning);
        }
        EXPECT_EQ(ReadText(DataFile(kBlockListFileName)), "") << "the other list is untouched";
    }
}

TEST_F(SettingsFormTest, AddOnTheBlockedTabGoesToTheBlockList)
{
    const auto form = Open();
    ShowBlocked(*form);
    Type(*form, "txtURL", "https://ads.example:443/");
    Click(*form, "btnAdd");
    EXPECT_EQ(ReadText(DataFile(kBlockListFileName)), "ads.example:443\r\n");
    EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), "");
    EXPECT_THAT(Shown(*form, "blockedLst"), ElementsAre("ads.example:443"));
}

TEST_F(SettingsFormTest, AnEntryTheSiteQuestionAddedMeanwhileIsKept)
{
    WriteText(DataFile(kAllowListFileName), "first.example\n");
    const auto form = Open();
    AppendToListFile(DataFile(kAllowListFileName), "asked.example:8443");
    Type(*form, "txtURL", "typed.example");
    Click(*form, "btnAdd");
    EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), "first.example\r\nasked.example:8443\r\ntyped.example\r\n");
    EXPECT_THAT(Shown(*form, "allowedLst"), ElementsAre("first.example", "asked.example:8443", "typed.example"));

    // Deleting keeps what arrived after the last change, too.
    AppendToListFile(DataFile(kAllowListFileName), "late.example");
    Get<QListWidget>(*form, "allowedLst")->item(0)->setSelected(true);
    Get<QListWidget>(*form, "allowedLst")->item(2)->setSelected(true);
    Click(*form, "deleteBtn");
    EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), "asked.example:8443\r\nlate.example\r\n");
}

TEST_F(SettingsFormTest, ClearAllOnBlockedEmptiesOnlyTheBlockListWithoutAsking)
{
    WriteText(DataFile(kAllowListFileName), "good.example\r\n");
    WriteText(DataFile(kBlockListFileName), "bad.example\r\n*.worse.example:*\r\n");
    const auto form = Open();
    EXPECT_THAT(Shown(*form, "blockedLst"), ElementsAre("bad.example", "*.worse.example:*"));
    ShowBlocked(*form);
    Click(*form, "clearBtn");
    EXPECT_EQ(ReadText(DataFile(kBlockListFileName)), "");
    EXPECT_EQ(ReadText(DataFile(kAllowListFileName)), "good.example\r\n");
    EXPECT_THAT(Shown(*form, "blockedLst"), IsEmpty());
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(SettingsFormTest, OpeningCreatesMissingListsAndMovesOldOnesOver)
{
    WriteText(DataFile("white_list"), "old.example\r\n");
    const auto form = Open();
    EXPECT_THAT(Shown(*form, "allowedLst"), ElementsAre("old.example"));
    EXPECT_TRUE(FileExists(DataFile(kBlockListFileName)));
    EXPECT_TRUE(FileExists(DataFile("san")));
    EXPECT_EQ(ReadText(DataFile("san")), "");
}

TEST_F(SettingsFormTest, ProxyFieldsShowTheSettings)
{
    struct Case {
        const char* auth; // nullptr: key missing
        int index;
    };
    for (const Case& c : { Case { nullptr, 0 }, Case { "BASIC", 3 }, Case { "NTLM", 1 }, Case { "basic", -1 },
             Case { "KERBEROS", -1 } }) {
        SCOPED_TRACE(c.auth ? c.auth : "(missing)");
        TConfigManager::SetString("ProxyHost", "proxy.example");
        TConfigManager::SetString("ProxyPort", "3128");
        TConfigManager::SetString("ProxyUser", "alice");
        TConfigManager::SetString("ProxyPass", "s3cret");
        if (c.auth)
            TConfigManager::SetString("ProxyAuth", c.auth);
        else
            TConfigManager::DeleteKey("ProxyAuth");
        const auto form = Open();
        EXPECT_EQ(Get<QLineEdit>(*form, "txtProxyHost")->text(), "proxy.example");
        EXPECT_EQ(Get<QLineEdit>(*form, "txtProxyPort")->text(), "3128");
        EXPECT_EQ(Get<QLineEdit>(*form, "txtProxyUsername")->text(), "alice");
        EXPECT_EQ(Get<QLineEdit>(*form, "txtProxyPassword")->text(), "s3cret");
        EXPECT_EQ(Get<QComboBox>(*form, "cboProxyAuth")->currentIndex(), c.index);
    }
}

TEST_F(SettingsFormTest, ProxyApplyStoresFilledFieldsAndDeletesEmptyOnes)
{
    TConfigManager::SetString("ProxyHost", "old.example");
    TConfigManager::SetString("ProxyAuth", "NTLM");
    TConfigManager::SetString("Port", "25999");
    const auto form = Open();
    Type(*form, "txtProxyHost", "");
    Type(*form, "txtProxyPort", "8080");
    Type(*form, "txtProxyUsername", "bob");
    Type(*form, "txtProxyPassword", "pw");
    Get<QComboBox>(*form, "cboProxyAuth")->setCurrentIndex(0);
    Click(*form, "btnProxyApply");

    const auto disk = SettingsOnDisk();
    EXPECT_EQ(disk.count("ProxyHost"), 0u);
    EXPECT_EQ(disk.count("ProxyAuth"), 0u);
    EXPECT_EQ(disk.at("ProxyPort"), "8080");
    EXPECT_EQ(disk.at("ProxyUser"), "bob");
    EXPECT_NE(disk.at("ProxyPass"), "pw") << "the password is stored sealed";
    EXPECT_EQ(TConfigManager::GetString("ProxyPass", ""), "pw");
    EXPECT_EQ(disk.at("Port"), "25999");
    EXPECT_THAT(Messages(), ElementsAre("Proxy settings were saved!"));
    EXPECT_EQ(m_prompter.AskedSoFar().back().caption, "Testprint Bridge");
    EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Information);

    Get<QComboBox>(*form, "cboProxyAuth")->setCurrentIndex(2);
    Click(*form, "btnProxyApply");
    EXPECT_EQ(SettingsOnDisk().at("ProxyAuth"), "DIGEST");
}

TEST_F(SettingsFormTest, ProxyClearAllDeletesTheFiveKeysAtOnce)
{
    for (const char* key : { "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth" })
        TConfigManager::SetString(key, key == std::string("ProxyAuth") ? "BASIC" : "x1");
    TConfigManager::SetString("Port", "25999");
    const auto form = Open();
    Click(*form, "btnProxyClearAll");
    const auto disk = SettingsOnDisk();
    for (const char* key : { "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth" })
        EXPECT_EQ(disk.count(key), 0u) << key;
    EXPECT_EQ(disk.at("Port"), "25999");
    for (const char* edit : { "txtProxyHost", "txtProxyPort", "txtProxyUsername", "txtProxyPassword" })
        EXPECT_EQ(Get<QLineEdit>(*form, edit)->text(), "") << edit;
    EXPECT_EQ(Get<QComboBox>(*form, "cboProxyAuth")->currentIndex(), 0);
    EXPECT_THAT(Messages(), ElementsAre("Proxy settings were saved!"));
}

TEST_F(SettingsFormTest, TheVaultFieldsShowTheVaultInForceButNeverTheBuiltInPassword)
{
    {
        const auto form = Open();
        EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text().toStdString(), m_root / "install/vault.db");
        EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXPassword")->text(), "");
    }
    TConfigManager::SetString("VaultFilePath", m_root / "own.pfx");
    TConfigManager::SetString("VaultPassword", "own-password");
    const auto form = Open();
    EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text().toStdString(), m_root / "own.pfx");
    EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXPassword")->text(), "own-password");
}

TEST_F(SettingsFormTest, AVaultThatDoesNotOpenIsRefusedAndNothingIsSaved)
{
    const std::string vault = WriteTestVault("ca.pfx", "right-password");
    TConfigManager::SetString("Port", "25999");
    const std::string before = ReadText(TConfigManager::GetConfigFilePath());
    struct Case {
        std::string path;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        { vault, "wrong-password", FormatText(kVaultInvalidFormat, vault) },
        { m_root / "missing.pfx", "right-password", FormatText(kVaultMissingFormat, m_root / "missing.pfx") },
        { vault, "", FormatText(kVaultInvalidFormat, vault) }, // the built-in password does not open it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.password);
        const auto form = Open();
        m_fileDialog.answer = c.path;
        if (FileExists(c.path))
            Click(*form, "btnPFXOpen");
        else
            Type(*form, "txtPFXFilePath", c.path);
        Type(*form, "txtPFXPassword", c.password);
        Click(*form, "btnPFXApply");
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages().back(), c.error);
        EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Error);
        EXPECT_EQ(ReadText(TConfigManager::GetConfigFilePath()), before) << "nothing saved";
    }
}

TEST_F(SettingsFormTest, AVaultThatOpensIsSavedAndTheBuiltInPasswordNeverWritten)
{
    const std::string vault = WriteTestVault("ca.pfx", "right-password");
    const auto form = Open();
    m_fileDialog.answer = vault;
    Click(*form, "btnPFXOpen");
    EXPECT_THAT(m_fileDialog.filters, ElementsAre("PFX file (*.pfx)"));
    EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text().toStdString(), vault);
    Type(*form, "txtPFXPassword", "right-password");
    Click(*form, "btnPFXApply");
    EXPECT_THAT(Messages(), ElementsAre("Certificate Authority (CA) settings were saved!"));
    EXPECT_EQ(TConfigManager::GetString("VaultFilePath", ""), vault);
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", ""), "right-password");

    // A vault under the built-in password: an empty field, and the key is deleted.
    const std::string builtIn = WriteTestVault("builtin.pfx", DefaultVaultPassword());
    m_fileDialog.answer = builtIn;
    Click(*form, "btnPFXOpen");
    Type(*form, "txtPFXPassword", "");
    Click(*form, "btnPFXApply");
    EXPECT_EQ(TConfigManager::GetString("VaultFilePath", ""), builtIn);
    EXPECT_EQ(SettingsOnDisk().count("VaultPassword"), 0u);
    Type(*form, "txtPFXPassword", DefaultVaultPassword());
    Click(*form, "btnPFXApply");
    EXPECT_EQ(SettingsOnDisk().count("VaultPassword"), 0u) << "typed, it is still not written";

    // Clear all empties the fields only; Apply then returns to the default vault.
    Click(*form, "btnPFXClearAll");
    EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text(), "");
    EXPECT_EQ(TConfigManager::GetString("VaultFilePath", ""), builtIn) << "nothing stored before Apply";
    Click(*form, "btnPFXApply");
    EXPECT_EQ(SettingsOnDisk().count("VaultFilePath"), 0u);
    EXPECT_EQ(SettingsOnDisk().count("VaultPassword"), 0u);
}

TEST_F(SettingsFormTest, TheDefaultVaultIsCheckedOnlyUnderAnotherPassword)
{
    const std::string defaultVault = m_root / "install/vault.db";
    WriteText(defaultVault, "damaged");
    const auto form = Open();
    ASSERT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text().toStdString(), defaultVault);
    Click(*form, "btnPFXApply");
    EXPECT_THAT(Messages(), ElementsAre("Certificate Authority (CA) settings were saved!"))
        << "the start makes the default vault anew under the built-in password";

    // Under a password of the user's, a default vault that does not open would make the next
    // start replace its CA.
    Type(*form, "txtPFXPassword", "typo");
    Click(*form, "btnPFXApply");
    EXPECT_EQ(Messages().back(), FormatText(kVaultInvalidFormat, defaultVault));
    EXPECT_EQ(SettingsOnDisk().count("VaultPassword"), 0u);
}

TEST_F(SettingsFormTest, TheFileDialogTakesOnlyAFileThatExists)
{
    const auto form = Open();
    const QString before = Get<QLineEdit>(*form, "txtPFXFilePath")->text();
    for (const std::string& answer : { std::string(), m_root / "gone.pfx" }) {
        m_fileDialog.answer = answer;
        Click(*form, "btnPFXOpen");
        EXPECT_EQ(Get<QLineEdit>(*form, "txtPFXFilePath")->text(), before) << answer;
    }
}

TEST_F(SettingsFormTest, TheCaGroupIsDisabledForTheFixedVaultProducts)
{
    const std::pair<const char*, bool> cases[] = {
        { "Pelarion Print", false },
        { "Varnel Connect", false },
        { "pelarion print", true },
        { "My Varnel", true },
        { "Testprint Bridge", true },
    };
    for (const auto& [product, enabled] : cases) {
        MutableBranding().productName = product;
        const auto form = Open();
        EXPECT_EQ(Get<QGroupBox>(*form, "gbCA")->isEnabled(), enabled) << product;
    }
}

TEST_F(SettingsFormTest, SanNamesAreStoredAsTypedAndListEditsKeepTheFile)
{
    WriteText(DataFile("san"), "printer.local\n");
    const auto form = Open();
    EXPECT_THAT(Shown(*form, "lstSAN"), ElementsAre("printer.local"));
    Type(*form, "txtSAN", " 10.0.0.5 ");
    Click(*form, "btnAddSAN");
    EXPECT_EQ(ReadText(DataFile("san")), "printer.local\r\n 10.0.0.5 \r\n");
    EXPECT_EQ(Get<QLineEdit>(*form, "txtSAN")->text(), "");
    Get<QListWidget>(*form, "lstSAN")->item(0)->setSelected(true);
    Click(*form, "btnDeleteSAN");
    EXPECT_EQ(ReadText(DataFile("san")), " 10.0.0.5 \r\n");
    Click(*form, "btnClearAllSAN");
    EXPECT_EQ(ReadText(DataFile("san")), "");
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(SettingsFormTest, GenerateServerCertificateInstallsAndReports)
{
    const auto form = Open();
    Click(*form, "btnGenServerCert");
    EXPECT_EQ(m_installs, 1);
    EXPECT_THAT(Messages(), ElementsAre(FormatText(kCertificatesInstalledFormat, "Testprint Bridge")));

    m_installFailure = "The store refused the certificate";
    Click(*form, "btnGenServerCert");
    EXPECT_EQ(m_installs, 2);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages().back(), "The store refused the certificate");
    EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Error);
}

TEST_F(SettingsFormTest, OpenCurrentServerCertificateHandsTheFileToTheDesktop)
{
    const auto form = Open();
    Click(*form, "btnOpenCurServerCert");
    EXPECT_THAT(m_opener.opened, ElementsAre(GetServerCertFilePath()));
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(SettingsFormTest, TheThreadCountShowsTheSettingOrTheProcessorCount)
{
    const std::pair<const char*, int> cases[] = {
        { nullptr, AvailableProcessorCount() },
        { "", AvailableProcessorCount() },
        { "7", 7 },
        { "abc", AvailableProcessorCount() },
        { "250", 100 },
    };
    for (const auto& [text, shown] : cases) {
        if (text)
            TConfigManager::SetString("PrintJobsWatcherMaxThreads", text);
        else
            TConfigManager::DeleteKey("PrintJobsWatcherMaxThreads");
        const auto form = Open();
        EXPECT_EQ(Get<QSpinBox>(*form, "sePrintJobsWatcherThreads")->value(), shown) << (text ? text : "(missing)");
        EXPECT_FALSE(form->RestartPrintJobsWatcher());
    }
}

TEST_F(SettingsFormTest, ApplyingTheThreadCountSavesClosesAndAsksForARebuild)
{
    const auto form = Open();
    form->show();
    Get<QSpinBox>(*form, "sePrintJobsWatcherThreads")->setValue(12);
    Click(*form, "btnPrintJobsThreadsApply");
    EXPECT_EQ(SettingsOnDisk().at("PrintJobsWatcherMaxThreads"), "12");
    EXPECT_THAT(Messages(), ElementsAre("Print Jobs Watcher settings were saved!"));
    EXPECT_TRUE(form->RestartPrintJobsWatcher());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

/// Runs ShowSettingsWindow and, once its window is up, does act on it.
void WithModalWindow(const std::function<void(QWidget&)>& act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(*window);
        }
    });
    poll->start(10);
}

TEST_F(SettingsFormTest, TheMenuRebuildsTheWatcherOnlyAfterTheThreadCountWasApplied)
{
    int rebuilds = 0;
    TSettingsFormContext context = Context();
    context.resetPrintJobsWatcher = [&rebuilds] { ++rebuilds; };

    WithModalWindow([](QWidget& window) { window.close(); });
    ShowSettingsWindow(nullptr, context);
    EXPECT_EQ(rebuilds, 0) << "closed by its close box";

    WithModalWindow([](QWidget& window) {
        Child<QLineEdit>(window, "txtProxyHost")->setText("proxy.example");
        Child<QPushButton>(window, "btnProxyApply")->click();
        window.close();
    });
    ShowSettingsWindow(nullptr, context);
    EXPECT_EQ(rebuilds, 0) << "other buttons do not rebuild it";

    WithModalWindow([](QWidget& window) { Child<QPushButton>(window, "btnPrintJobsThreadsApply")->click(); });
    ShowSettingsWindow(nullptr, context);
    EXPECT_EQ(rebuilds, 1);

    // Without a watcher to rebuild (none is built yet), applying only saves.
    context.resetPrintJobsWatcher = nullptr;
    WithModalWindow([](QWidget& window) { Child<QPushButton>(window, "btnPrintJobsThreadsApply")->click(); });
    ShowSettingsWindow(nullptr, context);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(SettingsFormTest, TheTrayMenuItemOpensTheWindow)
{
    TMainForm::Options options;
    options.prompter = &m_prompter;
    TMainForm tray(options);
    QAction* item = nullptr;
    for (QAction* action : tray.findChildren<QAction*>())
        if (action->text() == "Settings...")
            item = action;
    ASSERT_NE(item, nullptr);
    std::string opened;
    WithModalWindow([&opened](QWidget& window) {
        opened = window.windowTitle().toStdString();
        window.close();
    });
    item->trigger();
    EXPECT_EQ(opened, "Testprint Bridge - Settings");
}

TEST_F(SettingsFormTest, AListFileThatCannotBeReadIsReportedAndTheWindowStays)
{
    const auto form = Open();
    form->show();
    // A folder where the list file should be: reading it fails, also for root.
    ASSERT_EQ(::unlink(DataFile(kAllowListFileName).c_str()), 0);
    ASSERT_EQ(::mkdir(DataFile(kAllowListFileName).c_str(), 0700), 0);
    Type(*form, "txtURL", "site.example");
    Click(*form, "btnAdd");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Error);
    EXPECT_EQ(m_prompter.AskedSoFar().back().caption, "Testprint Bridge");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Get<QLineEdit>(*form, "txtURL")->text(), "site.example") << "the typed text stays";
}

} // namespace
} // namespace pb
