#pragma once

// A file of a print job and the document object that prints it. TJobFileInfo describes one file
// (its name in the job's work folder, copies, password and the options of its document type) and
// carries the three events the print operation fills in: the manual-duplex prompt, the password
// decryption and the report of each spooler job id. TFileBase is the base of every document type:
// Print works out the pages from the descriptor's range, runs one pass, or two passes with the
// prompt between them for manual duplex, and reports the spooler job id of each pass.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::runtime_error with the fixed texts below; the document types' and the printer
// layer's errors pass through unchanged.

#include "printing/printer/CustomPaperSize.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class Prompter;
class TFileBase;
struct TPdfPageBudget;
class TPrinter;

/// The highest number of copies a job may ask for (the spooler's own limit).
inline constexpr int32_t kMaxCopies = 9999;

/// Throws std::runtime_error "Invalid number of copies <n>: it must be from 1 to 9999" unless
/// copies is in that range.
void CheckCopies(int64_t copies);

/// The description of one file of a print job. Owned by the job's parser; the events are set by
/// the print operation before the file is printed.
class TJobFileInfo {
public:
    TJobFileInfo() = default;
    virtual ~TJobFileInfo() = default;
    TJobFileInfo(const TJobFileInfo&) = delete;
    TJobFileInfo& operator=(const TJobFileInfo&) = delete;

    /// Shows the prompt between the two passes of a manual-duplex print (the descriptor's
    /// message, empty for the default text); returns when the user has answered.
    std::function<void(const std::string& message)> OnDuplexMessage;
    /// Decrypts Password; returns the plain text (empty when decryption failed).
    std::function<std::string(const std::string& encrypted)> OnDecryptPassword;
    /// The plain password once decrypted; empty before.
    std::string DecryptedPassword;
    /// Receives the spooler job id of each print pass; 0 means not found.
    std::function<void(uint32_t jobId)> OnJobCreated;
    /// The job's work folder.
    std::string Folder;
    /// "file_name": the file's name in the work folder.
    std::string FileName;
    /// "file_content_type": 4 marks a URL stub.
    int32_t ContentType = 0;
    /// "copies".
    int32_t Copies = 0;
    /// "password": the encrypted password as received; empty when none.
    std::string Password;
    /// The PDF pages that the file's job may still open (shared by the job's files and their
    /// group members); null when only each document's own bound applies.
    std::shared_ptr<TPdfPageBudget> PdfPages;

    /// Whether the document type takes a password (Word, Excel, PDF).
    virtual bool SupportsPassword() const { return false; }
    /// The plain password: "" without password support or password; otherwise the decrypted
    /// text, decrypted once (an empty result is asked for again at the next call).
    std::string GetPassword();
    /// Builds the document object for FilePath() on printer. Throws std::runtime_error when the
    /// document type cannot be printed.
    virtual std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) = 0;
    /// Folder and FileName joined by exactly one "/", a "\" in FileName read as "/" (the job's
    /// files are written so).
    std::string FilePath() const;
};

/// A descriptor of a document type that prints page by page: page range, reverse order and
/// manual duplex.
class TJobFileInfoDuplexable : public TJobFileInfo {
public:
    /// "range": page-range text; empty means all pages (Print stores "1-<count>" back).
    std::string Range;
    /// "manual_duplex": two passes with a prompt between them.
    bool ManualDuplex = false;
    /// "duplex_message": the prompt's text; empty means the default text.
    std::string DuplexMessage;
    /// "reverse": pages in reverse order.
    bool Reverse = false;
};

/// The base of every document type. Lives for one Print call; its creator destroys it.
class TFileBase {
public:
    /// Keeps path, printer and descriptor (both borrowed) and copies the descriptor's
    /// OnDuplexMessage and OnJobCreated.
    TFileBase(std::string path, TPrinter& printer, TJobFileInfo& info);
    virtual ~TFileBase();
    TFileBase(const TFileBase&) = delete;
    TFileBase& operator=(const TFileBase&) = delete;

    /// Prints the file: page by page through PrintPages for a duplexable descriptor (one or two
    /// passes), else through PrintAll; reports the job id of each pass through OnJobCreated (a
    /// pass without one asks FindSpoolerJobId, only when OnJobCreated is set). After the prompt
    /// between two passes the printer and settings of the first are selected again
    /// (WaitKeepingSelection); a printer gone meanwhile fails the second pass with the printer
    /// layer's error.
    /// Throws "<file name>: Invalid Page Range" before printing anything when the range is
    /// invalid; the document's own errors pass through.
    void Print();

    /// Whether every comma-separated item of range (spaces removed) is a page n or a span a-b
    /// with 1 <= a <= b <= GetPageCount().
    bool ValidateRange(const std::string& range);
    /// The page numbers of range in print order: reversed when reverse; with manual duplex, pass 0
    /// takes the pages at even positions in reverse order and pass 1 those at odd positions.
    std::vector<std::string> ExpandRange(const std::string& range, bool manualDuplex, bool reverse, int pass) const;
    /// The spooler job id of a document that another program handed to the spooler: the newest
    /// of this user's unfinished jobs whose title contains the last component of text and that
    /// were created since the current pass started; 0 when none.
    uint32_t FindSpoolerJobId(const std::string& text);
    /// Whether a custom paper size with a width and a height was handed over.
    bool HasCustomPaperSize() const;

    /// Prints the whole document; the spooler job id, 0 when the type cannot tell it. The base
    /// prints pages 1 to GetPageCount() through PrintPages.
    virtual uint32_t PrintAll();
    /// Prints the listed pages in list order; the spooler job id, 0 when unknown. The base
    /// throws: types printed through PrintAll only have no pages of their own.
    virtual uint32_t PrintPages(const std::vector<std::string>& pages);
    virtual int32_t GetPageCount() = 0;

    std::function<void(const std::string& message)> OnDuplexMessage;
    std::function<void(uint32_t jobId)> OnJobCreated;
    TJobFileInfo& JobFileInfo;
    const std::string FilePath;
    TPrinter& Printer;
    /// Handed over by the installed-printer kind; null when none.
    std::unique_ptr<TCustomPaperSize> CustomPaperSize;

private:
    void Report(uint32_t id);

    int64_t m_passStart = 0;
};

/// The number of a page-list entry (what PrintPages receives). Throws std::invalid_argument
/// "'<entry>' is not a valid integer value" when it is not a whole decimal number.
int32_t PageEntryNumber(const std::string& entry);

/// The end of a drawn document that a document type began itself (started): EndDoc's job id when
/// anything was drawn (anyPage), else Abort and 0. Not started (a file group holds the document
/// open): nothing, 0.
uint32_t EndStartedDocument(TPrinter& printer, bool started, bool anyPage = true);
/// The same end while a failure is on its way to the caller, where nothing drawn counts as no
/// page (Abort, never a blank sheet); an error of the end itself is dropped, so that the first
/// failure is the one the caller sees.
void EndStartedDocumentAfterFailure(TPrinter& printer, bool started, bool anyPage = true) noexcept;

/// What a document type that draws its sheets runs them through, alone or inside a file group.
///
/// When printer has no document open, this call owns one: beforeBegin runs first (when set; the
/// place for job options that only a document begun here can carry, such as TPrinter::Monochrome),
/// then BeginDoc, then draw, then EndStartedDocument (EndDoc's job id when anyPage, else Abort and
/// 0). When a document is already open (a file group holds it), only draw runs: the sheets join
/// that document and 0 is returned; beforeBegin does not run.
///
/// draw puts the sheets on printer.Canvas(), starting on the current page and moving on between
/// sheets with NewPage (or BeginPage / EndPage around each), never leaving a blank sheet after the
/// last. When draw throws, the document begun here is ended too (EndStartedDocumentAfterFailure:
/// aborted when nothing was drawn on it) and draw's exception goes on to the caller unchanged; a
/// failure of beforeBegin or BeginDoc goes on before draw runs, with no document left open.
///
/// Thread: the GUI thread, like the printer object. Nothing is kept after the call returns.
uint32_t DrawInDocument(
    TPrinter& printer, bool anyPage, const std::function<void()>& draw, const std::function<void()>& beforeBegin = {});

/// A job option of the printer object (TPrinter::Monochrome, TPrinter::Collate) that a document
/// type chooses for a document it begins itself (DrawInDocument's beforeBegin): Set turns it on,
/// and the end of the scope turns it off again when Set did, so a file group's open document and
/// the next job keep their own options.
class TScopedJobOption {
public:
    explicit TScopedJobOption(bool& option)
        : m_option(option)
    {
    }
    ~TScopedJobOption()
    {
        if (m_set)
            m_option = false;
    }
    TScopedJobOption(const TScopedJobOption&) = delete;
    TScopedJobOption& operator=(const TScopedJobOption&) = delete;

    void Set() { m_option = m_set = true; }

private:
    bool& m_option;
    bool m_set = false;
};

/// The page list from "<from>" to "<to>" (empty when to < from).
std::vector<std::string> PageList(int32_t from, int32_t to);

/// The same texts in reverse order.
std::vector<std::string> ReverseStrings(const std::vector<std::string>& list);

/// The text of the manual-duplex prompt: message, or the default text when it is empty.
std::string ManualDuplexText(const std::string& message);
/// Shows the manual-duplex prompt as an information box with OK through prompter; returns when
/// the user has closed it. GUI thread.
void ShowManualDuplexMessage(Prompter& prompter, const std::string& caption, const std::string& message);

} // namespace pb
