#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace pb {

class DesktopOpener;
class FileDialog;
class Prompter;

/// What the settings window needs from its owner. The pointers are not owned and must outlive
/// the window; a null opener or file dialog means the desktop's own (QDesktopServices,
/// QFileDialog).
struct TSettingsFormContext {
    Prompter* prompter = nullptr;
    DesktopOpener* opener = nullptr;
    FileDialog* fileDialog = nullptr;
    /// Installs the certificates (the tray form's installation with its trust stores); throws
    /// with the failure's text.
    std::function<void()> installCertificates;
    /// Rebuilds the print-jobs watcher with the thread count now in the settings; called by
    /// ShowSettingsWindow after a window that applied a new count has closed. Empty: nothing to
    /// rebuild.
    std::function<void()> resetPrintJobsWatcher;
};

/// The settings window: the allow and block lists, the HTTPS proxy, the certificate authority
/// file and the extra names of the server certificate, and the thread count of the print-jobs
/// watcher. Every button writes its change at once; closing the window saves nothing.
///
/// GUI thread only. A failure of a button (a file that cannot be written, a failed certificate
/// installation) is shown in an error box titled with the product name; the window stays open.
/// The list files are reloaded for every change, so entries that the site question adds while
/// the window is open are kept.
class TSettingsForm : public QDialog {
public:
    /// Fills the window from the settings and list files of the data folder (GetDataFolder) and
    /// creates missing list files empty. Throws std::system_error when a list file cannot be read.
    explicit TSettingsForm(TSettingsFormContext context, QWidget* owner = nullptr);
    ~TSettingsForm() override;

    /// Whether the thread count was applied, so the print-jobs watcher must be rebuilt.
    bool RestartPrintJobsWatcher() const { return m_restartPrintJobsWatcher; }

private:
    void BuildSitesTab(QWidget* page);
    void BuildProxyTab(QWidget* page);
    void BuildSecurityTab(QWidget* page);
    void BuildAdvancedTab(QWidget* page);
    void FormCreate();

    /// Runs one button's work; a failure is shown, never thrown into Qt's event loop.
    void Guarded(const std::function<void()>& work);
    void Inform(const std::string& text);

    void UpdateSitesLabel();
    std::string ActiveListPath() const;
    QListWidget* ActiveList() const;
    /// Reloads path, applies change to its entries, saves it and shows the result in list.
    void ChangeListFile(
        const std::string& path, QListWidget* list, const std::function<void(std::vector<std::string>&)>& change);

    void pageControl1Change();
    void btnAddClick();
    void deleteBtnClick();
    void clearBtnClick();
    void btnProxyApplyClick();
    void btnProxyClearAllClick();
    void btnPFXOpenClick();
    void btnPFXApplyClick();
    void btnPFXClearAllClick();
    void btnAddSANClick();
    void btnDeleteSANClick();
    void btnClearAllSANClick();
    void btnGenServerCertClick();
    void btnOpenCurServerCertClick();
    void btnPrintJobsThreadsApplyClick();

    TSettingsFormContext m_context;
    std::unique_ptr<DesktopOpener> m_ownOpener;
    std::unique_ptr<FileDialog> m_ownFileDialog;

    std::string m_allowListPath;
    std::string m_blockListPath;
    std::string m_sanPath;
    bool m_restartPrintJobsWatcher = false;

    QTabWidget* tabSettings = nullptr;
    QLabel* Label1 = nullptr;
    QTabWidget* pageControl1 = nullptr;
    QWidget* allowedTab = nullptr;
    QWidget* blockedTab = nullptr;
    QListWidget* allowedLst = nullptr;
    QListWidget* blockedLst = nullptr;
    QLineEdit* txtURL = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* deleteBtn = nullptr;
    QPushButton* clearBtn = nullptr;

    QLineEdit* txtProxyHost = nullptr;
    QLineEdit* txtProxyPort = nullptr;
    QComboBox* cboProxyAuth = nullptr;
    QLineEdit* txtProxyUsername = nullptr;
    QLineEdit* txtProxyPassword = nullptr;
    QPushButton* btnProxyClearAll = nullptr;
    QPushButton* btnProxyApply = nullptr;

    QGroupBox* gbCA = nullptr;
    QLineEdit* txtPFXFilePath = nullptr;
    QPushButton* btnPFXOpen = nullptr;
    QLineEdit* txtPFXPassword = nullptr;
    QPushButton* btnPFXApply = nullptr;
    QPushButton* btnPFXClearAll = nullptr;
    QListWidget* lstSAN = nullptr;
    QLineEdit* txtSAN = nullptr;
    QPushButton* btnAddSAN = nullptr;
    QPushButton* btnDeleteSAN = nullptr;
    QPushButton* btnClearAllSAN = nullptr;
    QPushButton* btnGenServerCert = nullptr;
    QPushButton* btnOpenCurServerCert = nullptr;

    QGroupBox* gbPrintJobsWatcher = nullptr;
    QSpinBox* sePrintJobsWatcherThreads = nullptr;
    QPushButton* btnPrintJobsThreadsApply = nullptr;
};

/// The "Settings..." item of the tray menu: shows the window modally (owner may be null) and,
/// when the thread count was applied, calls context.resetPrintJobsWatcher after it closed. A
/// window that cannot be created shows the failure in an error box. GUI thread.
void ShowSettingsWindow(QWidget* owner, const TSettingsFormContext& context);

} // namespace pb
