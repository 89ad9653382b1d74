#pragma once

// The process-wide printer object and its companions: TPrinter holds the selection of a printer,
// its papers, trays, duplex, copies, orientation and resolution, and the spooler document that is
// either drawn on a canvas or written as raw bytes. TPrinter owns the state, the checks and the
// order of steps; every contact with the spooler goes through virtual hooks that the backend
// (printing/OSPrinters.h) overrides.
//
// Thread: the GUI thread only, except CopyPrinterNames, which any thread may call.
// Errors: EPrinter with the fixed texts below; the backend's texts pass through unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QColor;
class QFont;
class QImage;
class QPainter;

namespace pb {

/// The exception of every failure of the printer layer and its backend.
class EPrinter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TDuplexOption : int32_t { doDefault = 0, doSimplex = 1, doDuplexLongEdge = 2, doDuplexShortEdge = 3 };

/// 0 portrait, 1 landscape; writing also takes 2 (portrait) and 3 (landscape).
using TPrinterOrientation = int32_t;

enum TPrinterState : int32_t { psUndefined = 0, psReady = 1, psPrinting = 2, psStopped = 3 };
enum TPrinterType : int32_t { ptLocal = 0, ptNetwork = 1 };

/// A rectangle in device pixels.
struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect&) const = default;
};

/// The whole sheet (top-left at 0, 0) and its printable area, in device pixels.
struct TPaperRect {
    TRect PhysicalRect;
    TRect WorkRect;
    bool operator==(const TPaperRect&) const = default;
};

/// An entry of a paper or tray list: a name carrying its numeric id.
struct TNamedId {
    std::string Name;
    int32_t Id = 0;
};
using TNamedIdList = std::vector<TNamedId>;

/// Position of the first entry whose name equals name ignoring ASCII letter case; -1 when none.
int IndexOfName(const TNamedIdList& list, std::string_view name);
/// Position of the first entry carrying id; -1 when none.
int IndexOfId(const TNamedIdList& list, int32_t id);

/// The backend's record of one printer, owned by the printer list.
class TPrinterRecord {
public:
    virtual ~TPrinterRecord() = default;
};

/// The printer list: names (UTF-8) with the backend's records. Name lookups ignore case.
class TPrinterList {
public:
    struct Entry {
        std::string Name;
        std::unique_ptr<TPrinterRecord> Record;
    };

    int Count() const { return static_cast<int>(m_entries.size()); }
    bool Empty() const { return m_entries.empty(); }
    const std::string& Name(int index) const { return m_entries.at(index).Name; }
    TPrinterRecord* Record(int index) const { return m_entries.at(index).Record.get(); }
    int IndexOf(std::string_view name) const;
    void Add(std::string name, std::unique_ptr<TPrinterRecord> record);
    void Insert(int index, std::string name, std::unique_ptr<TPrinterRecord> record);
    void Clear() { m_entries.clear(); }
    std::vector<std::string> Names() const;

private:
    std::vector<Entry> m_entries;
};

class TPrinter;
class TPdfSource;

/// A page of a PDF document to be placed on the current sheet as vector content.
struct TPdfPagePlacement {
    std::shared_ptr<const TPdfSource> Source;
    int32_t PageIndex = 0; ///< 0-based
    /// Printer pixels from the printable origin (Right and Bottom exclusive).
    TRect Rect;
    /// Quarter turns clockwise, 0 to 3.
    int32_t Rotation = 0;
};

/// The drawing surface of a drawn document: a QPainter that the backend provides while a document
/// is open. Every drawing goes through Painter(), which first checks that the printer is printing.
class TPrinterCanvas {
public:
    explicit TPrinterCanvas(TPrinter* printer);
    virtual ~TPrinterCanvas() = default;
    TPrinterCanvas(const TPrinterCanvas&) = delete;
    TPrinterCanvas& operator=(const TPrinterCanvas&) = delete;

    /// The painter to draw with, after the change check (Changing). Throws EPrinter "Printer is
    /// not printing" when no document is open.
    QPainter& Painter();
    /// The check that runs before every drawing change (it marks the document as drawn on); then
    /// OnChange.
    virtual void Changing();
    /// Whether anything was drawn since the document began (a change was made; measuring text is
    /// none).
    bool Drawn() const { return m_drawn; }

    virtual void BeginDoc();
    virtual void NewPage();
    virtual void BeginPage();
    virtual void EndPage();
    virtual void EndDoc();
    /// Draws image stretched into rect (printer pixels from the printable origin; Right and
    /// Bottom exclusive), after the change check. Throws EPrinter when no document is open.
    virtual void StretchDraw(const TRect& rect, const QImage& image);
    /// Places a PDF page on the current sheet, after the change check; the backend takes it
    /// through OnPdfPage. Throws EPrinter when no document is open or the backend cannot place
    /// PDF pages (never a blank sheet instead).
    virtual void DrawPdfPage(const TPdfPagePlacement& placement);
    /// Set by the backend while a drawn document is open.
    std::function<void(const TPdfPagePlacement&)> OnPdfPage;
    /// The font and colour of the text drawn from now on, kept until changed again (also across
    /// pages). Takes effect on the painter of the open document at once.
    virtual void SetFont(const QFont& font, const QColor& color);
    /// The advance width of text (UTF-8) in the current font, in printer pixels; a measurement,
    /// no change. Throws EPrinter when no document is open.
    virtual double TextWidth(const std::string& text);
    /// Draws text (UTF-8) in the current font and colour with the top of its line at (x, y),
    /// printer pixels from the printable origin, after the change check. Throws EPrinter when no
    /// document is open.
    virtual void TextOut(int32_t x, int32_t y, const std::string& text);
    /// Runs when the painter is (re)made or a page starts. The painter keeps its pen, brush and
    /// font across pages, so there is nothing to select again; a canvas class may add steps.
    virtual void Refresh();

    /// The painter of the open document, set by the backend (not owned); null when none.
    void SetHandle(QPainter* painter) { m_handle = painter; }
    QPainter* Handle() const { return m_handle; }

    /// Pixels per inch that font sizes refer to (set to YDPI when a document starts).
    int FontPixelsPerInch = 0;
    /// Raised after every change check.
    std::function<void()> OnChange;

protected:
    /// Throws EPrinter "Printer is not printing" when no document is open; no change, so nothing
    /// is marked drawn (for measurements).
    void CheckPrinting() const;

private:
    struct TTextStyle;

    /// The painter for measuring: Painter without the change.
    QPainter& MeasuringPainter();
    /// The painter with the text style applied: Painter when drawing, else MeasuringPainter.
    QPainter& TextPainter(bool drawing);

    TPrinter* m_printer;
    QPainter* m_handle = nullptr;
    int32_t m_pageNumber = 0;
    bool m_drawn = false;
    std::shared_ptr<TTextStyle> m_textStyle;
};

/// The papers of the selected printer and their rectangles; fallback papers (Letter, A4, Legal)
/// when the printer reports none or no printer is installed.
class TPaperSize {
public:
    /// Throws std::invalid_argument "TMediaSize.Create, aOwner must be defined!" without owner.
    explicit TPaperSize(TPrinter* owner);

    const TNamedIdList& SupportedPapers();
    std::string PaperName();
    /// Throws EPrinter "Paper "%s" not supported!" for a name not in SupportedPapers.
    void SetPaperName(const std::string& name);
    std::string DefaultPaperName();
    TPaperRect PaperRect();
    TPaperRect PaperRectOfName(const std::string& name);
    int32_t Width();
    int32_t Height();
    /// Whether the list holds the fallback papers.
    bool DefaultPapers();
    /// The names of the fallback papers, in their order.
    static const std::vector<std::string>& FallbackNames();

private:
    friend class TPrinter;

    struct Fallback {
        std::string name;
        int widthPoints, heightPoints;
    };

    void CheckSupportedPapers();
    void FillDefaultPapers();
    int IndexOfDefaultPaper(std::string_view name) const;

    TPrinter* m_owner;
    TNamedIdList m_papers;
    int32_t m_loadedFor = -2;
    uint64_t m_loadedSelection = 0;
    std::vector<Fallback> m_fallback;
    bool m_defaultPapers = false;
    int32_t m_fallbackIndex = 0;
};

/// The printer object. Abstract: the backend derives from it.
class TPrinter {
public:
    virtual ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    /// The installed printers, enumerated on first use and kept until Refresh.
    TPrinterList& Printers();
    /// A copy of the printer names, taken under the list's lock; for other threads.
    std::vector<std::string> CopyPrinterNames();

    int32_t PrinterIndex();
    void SetPrinterIndex(int32_t index);
    std::string PrinterName();
    /// Selects a printer by name (case ignored); "*" selects the default printer. The list is
    /// read again first when it is stale (PrintersChanged, or its last reading failed). Throws
    /// EPrinter "Printer "%s" doesn't exist." for a name that is not installed, also while
    /// nothing is selected and with no printer installed; an empty name changes nothing.
    void SetPrinter(const std::string& name);
    /// Enumerates the printers again and selects the previous one by name; when it is gone,
    /// nothing of it stays (handle, drawing state, papers) and nothing is selected. When the
    /// spooler cannot be asked, the list and the selection stay as they are and the list is
    /// read again at the next selection (UpdatePrinters).
    void Refresh();
    void SelectCurrentPrinterOrDefault();
    /// The spooler's printers changed (a watcher saw it): the list is read again at the next
    /// selection or printer list, so that a job under way keeps what it prints on.
    void PrintersChanged() { m_listStale = true; }
    /// Reads the list again (Refresh) when it is stale, no document is open and no job holds the
    /// object (PrinterTurns.h).
    void UpdatePrinters();
    /// Selects the printer named name ("*": the default printer) for a print job, or for a pass
    /// of one: its working settings become the printer's defaults (paper, tray, portrait,
    /// duplex, copies), the job options are cleared (grey, collation, title, raw data type) and
    /// the paper list's fallback paper is the first again. Raw mode stays: the print operation
    /// chooses it for the job. Throws EPrinter "Printer "%s" doesn't exist." for a name that is
    /// not installed (also an empty one), and "Printer is printing" while a document is open.
    void SelectForJob(const std::string& name);

    TPaperSize& PaperSize();
    int32_t Copies();
    void SetCopies(int32_t copies);
    TPrinterOrientation Orientation();
    void SetOrientation(TPrinterOrientation orientation);
    const TNamedIdList& SupportedBins() { return GetBins(); }
    std::string DefaultBinName() { return DoGetDefaultBinName(); }
    /// The tray of the working settings ("" when none).
    std::string BinName() { return DoGetBinName(); }
    void SetBinName(const std::string& name);
    bool RawMode() const { return m_rawMode; }
    void SetRawMode(bool raw);
    const std::string& RawDataType() const { return m_rawDataType; }
    void SetRawDataType(std::string dataType) { m_rawDataType = std::move(dataType); }
    const std::string& Title() const { return m_title; }
    void SetTitle(std::string title) { m_title = std::move(title); }
    /// Output file given to the spooler with each document; empty means none.
    std::string FileName;
    /// Whether the drawn documents that end from now on print in grey only (a job option; a
    /// document type that sets it for its own document clears it again).
    bool Monochrome = false;
    /// Whether the copies of the drawn documents that end from now on come out collated, one
    /// whole copy after the other (a job option, cleared again by the document type that sets it).
    bool Collate = false;
    bool Printing() const { return m_printing; }
    /// Throws EPrinter "Canvas not allowed in Raw Mode" in raw mode.
    TPrinterCanvas& Canvas();
    int32_t PageWidth();
    int32_t PageHeight();
    int32_t XDPI() { return GetXDPI(); }
    int32_t YDPI() { return GetYDPI(); }
    int32_t PageNumber() const { return m_pageNumber; }

    void BeginDoc();
    void BeginPage();
    void NewPage();
    void EndPage();
    /// Ends the document; returns its spooler job id (0 when none is known).
    int32_t EndDoc();
    /// Aborts the document; returns what EndDoc returns.
    int32_t Abort();
    /// Raw bytes into the open raw document; true when the spooler took them (written = count).
    virtual bool Write(const void* buffer, int32_t count, int32_t& written);
    /// Why the spooler refused to start the open raw document (its own text); empty when it
    /// started, and outside raw documents. A refused start raises nothing: the document is open
    /// without a job, Write fails and EndDoc returns 0.
    const std::string& RawStartError() const { return m_rawStartError; }

    /// The selected printer's own default paper.
    virtual std::string DoGetDefaultPaperName() { return {}; }
    TDuplexOption GetDefaultDuplex() { return DoGetDefaultDuplex(); }
    virtual TDuplexOption GetDuplex() { return doSimplex; }
    virtual void SetDuplex(TDuplexOption) { }
    virtual TPrinterType GetPrinterType() { return ptLocal; }
    virtual bool GetCanPrint() { return true; }
    virtual bool GetCanRenderCopies() { return true; }
    /// Whether the selected printer prints on both sides of the sheet.
    virtual bool GetCanDuplex() { return false; }
    virtual TPrinterState DoGetPrinterState() { return psUndefined; }
    void RestoreDefaultBin() { DoSetBinName(DoGetDefaultBinName()); }

    /// The newest (highest id) of this user's unfinished spooler jobs whose title contains
    /// titlePart (ASCII letter case ignored) and that were created at or after since (seconds
    /// since the epoch); 0 when there is none. For documents that another program hands to the
    /// spooler. Throws EPrinter when the spooler cannot be asked.
    uint32_t FindActiveJob(const std::string& titlePart, int64_t since) { return DoFindActiveJob(titlePart, since); }
    /// Hands the file at path to the spooler as it is, as one job titled title on the selected
    /// printer (the first one while nothing is selected, as BeginDoc) with Copies() copies,
    /// collated, for the spooler to recognise and convert as the printer needs; returns the job
    /// id. Throws EPrinter "Printer is printing" while a document is open, and with the
    /// spooler's text when it refuses the file.
    uint32_t PrintFile(const std::string& path, const std::string& title);

    /// Runs the destruction steps once (an open document is aborted first); the destructor of
    /// the most derived class calls it.
    void Destroy();
    /// A number that changes whenever a printer is opened (the paper list reloads on it).
    uint64_t SelectionSerial() const { return m_selectionSerial; }

protected:
    TPrinter();

    /// Diagnostic output that users do not see.
    void DebugLog(const std::string& text) const;
    bool Destroying() const { return m_destroying; }
    /// The stored index, without the "0 when nothing is selected" rule.
    int32_t StoredPrinterIndex() const { return m_printerIndex; }
    /// Marks that a printer was opened.
    void NoteSelection() { ++m_selectionSerial; }
    bool Aborted() const { return m_aborted; }
    /// Set by the backend when the spooler refuses a raw document's start (RawStartError).
    void SetRawStartError(std::string text) { m_rawStartError = std::move(text); }

    virtual void DoBeginDoc() { }
    /// Whether the backend has its own new-page step (DoNewPage).
    virtual bool HandlesNewPage() const { return false; }
    virtual void DoNewPage() { }
    virtual void DoBeginPage() { }
    virtual void DoEndPage() { }
    virtual int32_t DoEndDoc(bool /*aborted*/) { return 0; }
    virtual void DoAbort() { }
    virtual void DoResetPrintersList() { m_listValid = false; }
    /// Adds every printer to list. Throws EPrinter when the spooler cannot be asked.
    virtual void DoEnumPrinters(TPrinterList& /*list*/) { }
    virtual void DoEnumPapers(TNamedIdList& /*list*/) { }
    virtual void DoEnumBins(TNamedIdList& /*list*/) { }
    virtual void DoInitialization() { }
    virtual int32_t DoSetPrinter(const std::string& /*name*/) { return -1; }
    /// Makes the selected printer's working settings its defaults again, as its last opening
    /// read them.
    virtual void DoResetSettings() { }
    virtual int32_t DoGetCopies() { return 1; }
    virtual void DoSetCopies(int32_t /*copies*/) { }
    virtual TPrinterOrientation DoGetOrientation() { return 0; }
    virtual void DoSetOrientation(TPrinterOrientation /*orientation*/) { }
    virtual std::string DoGetPaperName() { return {}; }
    virtual void DoSetPaperName(const std::string& /*name*/) { }
    virtual std::string DoGetDefaultBinName() { return {}; }
    virtual std::string DoGetBinName() { return {}; }
    virtual TDuplexOption DoGetDefaultDuplex() { return doSimplex; }
    virtual void DoSetBinName(const std::string& name);
    virtual int32_t DoGetPaperRect(const std::string& /*name*/, TPaperRect& /*rect*/) { return -1; }
    virtual void DoDestroy();
    virtual int32_t GetXDPI() { return 1; }
    virtual int32_t GetYDPI() { return 1; }
    const TNamedIdList& GetBins();
    virtual void RawModeChanging() { }
    virtual uint32_t DoFindActiveJob(const std::string& /*titlePart*/, int64_t /*since*/) { return 0; }
    /// Submits a file as it is (PrintFile). The base has no spooler to take it and throws EPrinter.
    virtual uint32_t DoPrintFile(const std::string& path, const std::string& title);
    virtual void PrinterSelected() { }
    /// Makes the drawing surface on first use of Canvas(); a backend or a test may supply its own.
    virtual std::unique_ptr<TPrinterCanvas> CreateCanvas();

private:
    friend class TPaperSize;

    void CheckNotPrinting() const;
    void CheckPrinting() const;
    void ResetDocumentState();
    /// DoEnumPrinters into list; false (logged) when the spooler could not be asked.
    bool Enumerate(TPrinterList& list);

    std::unique_ptr<TPrinterCanvas> m_canvas;
    int32_t m_pageNumber = 0;
    std::unique_ptr<TPrinterList> m_printers;
    std::mutex m_listLock;
    int32_t m_printerIndex = -1;
    std::string m_title;
    std::unique_ptr<TPaperSize> m_paperSize;
    std::unique_ptr<TNamedIdList> m_bins;
    bool m_printing = false, m_aborted = false, m_destroying = false, m_listValid = false, m_rawMode = false;
    // The list may not be the spooler's any more: its last reading failed, or the printers changed.
    bool m_listStale = false;
    bool m_destroyed = false;
    // Set when a document start or end failed inside the backend: the Abort or EndDoc that
    // callers run after such a failure then does nothing and returns 0.
    bool m_failedDocument = false;
    std::string m_rawDataType;
    std::string m_rawStartError;
    uint64_t m_selectionSerial = 0;
};

/// The process-wide printer object; null until InstallPrinter and after FreePrinter.
extern TPrinter* Printer;
/// Makes printer the process-wide object (freeing an earlier one) and arranges for it to be freed
/// when the Qt application shuts down.
void InstallPrinter(std::unique_ptr<TPrinter> printer);
/// Destroys the process-wide object and sets Printer to null.
void FreePrinter();
/// Where DebugLog lines go (standard error when unset).
void SetPrinterDebugLog(std::function<void(const std::string&)> sink);

} // namespace pb
