/*
 * Holds the printer list, the canvas, the paper sizes and the document life cycle that printer
 * backends build on through the Do... hooks. TPrinter reads the list on first use, opens one
 * printer by name and takes a document through BeginDoc, pages and EndDoc or Abort. TPaperSize and
 * TPrinterCanvas hang off that object and ask it for the current selection and whether a document
 * is open. Selecting and most settings are refused while printing. The installed printer is owned
 * here, and Destroy must run before its destructor so that the derived hooks still work.
 */
#include "printing/printer/AppPrinters.h"

#include "core/AppUtils.h"
#include "printing/printer/Placement.h"
#include "printing/printer/PrinterTurns.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <iostream>

namespace pb {

namespace {

// A static inside the function, so the sink is constructed on first use whatever the order in
// which other statics start up.
std::function<void(const std::string&)>& DebugSink()
{
    static std::function<void(const std::string&)> sink;
    return sink;
}

std::string Quoted(const char* before, const std::string& name, const char* after)
{
    return std::string(before) + name + after;
}

/// The papers of a printer that reports none, with their sizes in points.
constexpr struct {
    const char* name;
    // At 72 points to the inch, Letter's 612 by 792 is 8.5 by 11 inches. The first entry is the
    // one chosen by default.
    int widthPoints, heightPoints;
} kFallbackPapers[] = { { "Letter", 612, 792 }, { "A4", 595, 842 }, { "Legal", 612, 1008 } };

} // namespace

// Gives the first match, or -1. SameTextLower does the comparing, so callers that need the stored
// spelling take it from the list.
int IndexOfName(const TNamedIdList& list, std::string_view name)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (SameTextLower(list[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

// The first entry wins when ids repeat, as they do for the fallback papers, which all carry id 0.
int IndexOfId(const TNamedIdList& list, int32_t id)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].Id == id)
            return static_cast<int>(i);
    return -1;
}

int TPrinterList::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (SameTextLower(m_entries[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

void TPrinterList::Add(std::string name, std::unique_ptr<TPrinterRecord> record)
{
    m_entries.push_back({ std::move(name), std::move(record) });
}

// index must lie from 0 to the number of entries; it is not checked. Entries from index on move up
// by one, so an index kept from before may name another printer.
void TPrinterList::Insert(int index, std::string name, std::unique_ptr<TPrinterRecord> record)
{
    m_entries.insert(m_entries.begin() + index, Entry { std::move(name), std::move(record) });
}

std::vector<std::string> TPrinterList::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        names.push_back(e.Name);
    return names;
}

// ---------------------------------------------------------------------------------------------

TPrinterCanvas::TPrinterCanvas(TPrinter* printer)
    : m_printer(printer)
{
}

// For drawing: marks the document as drawn on and runs OnChange before the painter is handed out.
// Code that only measures takes MeasuringPainter, which does neither.
QPainter& TPrinterCanvas::Painter()
{
    Changing();
    if (!m_handle)
        throw EPrinter("Printer is not printing");
    return *m_handle;
}

QPainter& TPrinterCanvas::MeasuringPainter()
{
    CheckPrinting();
    if (!m_handle)
        throw EPrinter("Printer is not printing");
    return *m_handle;
}

// A canvas made without a printer skips this test, and then only the painter's presence decides
// whether it can be used.
void TPrinterCanvas::CheckPrinting() const
{
    if (m_printer && !m_printer->Printing())
        throw EPrinter("Printer is not printing");
}

void TPrinterCanvas::Changing()
{
    CheckPrinting();
    m_drawn = true;
    if (OnChange)
        OnChange();
}

// Clears m_drawn for the whole document; a new page leaves it as it is.
void TPrinterCanvas::BeginDoc()
{
    m_pageNumber = 1;
    m_drawn = false;
}
void TPrinterCanvas::NewPage()
{
    BeginPage();
}
void TPrinterCanvas::BeginPage()
{
    ++m_pageNumber;
}
void TPrinterCanvas::EndPage() { }
void TPrinterCanvas::EndDoc() { }

void TPrinterCanvas::Refresh() { }

void TPrinterCanvas::DrawPdfPage(const TPdfPagePlacement& placement)
{
    Changing();
    if (!m_handle || !OnPdfPage)
        throw EPrinter("This printer cannot place PDF pages");
    OnPdfPage(placement);
}

// Right and Bottom are exclusive: a rect from (10, 20) to (110, 70) draws the image 100 wide and
// 50 high. The image is scaled to fit, without keeping its proportions.
void TPrinterCanvas::StretchDraw(const TRect& rect, const QImage& image)
{
    Painter().drawImage(QRectF(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top), image);
}

struct TPrinterCanvas::TTextStyle {
    QFont font;
    QColor color;
};

void TPrinterCanvas::SetFont(const QFont& font, const QColor& color)
{
    // Remembered even without a painter, so a font chosen before there is one is applied by
    // TextPainter at the first text.
    m_textStyle = std::make_shared<TTextStyle>(TTextStyle { font, color });
    if (m_handle) {
        m_handle->setFont(font);
        m_handle->setPen(color);
    }
}

QPainter& TPrinterCanvas::TextPainter(bool drawing)
{
    QPainter& painter = drawing ? Painter() : MeasuringPainter();
    // Set again for each text: other drawings of the same document (a file group's members) may
    // have changed the painter's font or pen in between.
    if (m_textStyle) {
        painter.setFont(m_textStyle->font);
        painter.setPen(m_textStyle->color);
    }
    return painter;
}

double TPrinterCanvas::TextWidth(const std::string& text)
{
    QPainter& painter = TextPainter(false);
    // Measured against the painter's own device, so the width is in the units of the printer's
    // resolution and not the screen's.
    return QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(QString::fromStdString(text));
}

void TPrinterCanvas::TextOut(int32_t x, int32_t y, const std::string& text)
{
    QPainter& painter = TextPainter(true);
    // QPainter places text by its baseline; the line's top is y.
    const double ascent = QFontMetricsF(painter.font(), painter.device()).ascent();
    painter.drawText(QPointF(x, y + ascent), QString::fromStdString(text));
}

// ---------------------------------------------------------------------------------------------

TPaperSize::TPaperSize(TPrinter* owner)
    : m_owner(owner)
{
    // The other methods use m_owner without testing it, so a null owner is stopped here.
    if (!owner)
        throw std::invalid_argument("TMediaSize.Create, aOwner must be defined!");
}

// Loads the papers for the current selection unless they are already loaded. The methods that read
// the papers call it first, which is why even a plain getter may open a printer or query the
// backend.
void TPaperSize::CheckSupportedPapers()
{
    // Keyed on the opening too, not only on the index: after a refresh the same index can name
    // another printer, whose papers must not be those of the one before.
    if (!m_papers.empty() && m_owner->PrinterIndex() == m_loadedFor && m_owner->SelectionSerial() == m_loadedSelection)
        return;
    // Selected before the enumeration, so that DoEnumPapers has a printer to ask.
    m_owner->SelectCurrentPrinterOrDefault();
    m_papers.clear();
    m_defaultPapers = false;
    m_owner->DoEnumPapers(m_papers);
    if (m_papers.empty())
        FillDefaultPapers();
    // Noted after the selection above, so the key describes the printer the papers really came
    // from. An empty backend list still ends as a filled one, so the fallback is cached as well.
    m_loadedFor = m_owner->PrinterIndex();
    m_loadedSelection = m_owner->SelectionSerial();
}

// m_papers and m_fallback get the same names in the same order, so a name found in one is found in
// the other. Each reload goes back to the first paper, Letter.
void TPaperSize::FillDefaultPapers()
{
    m_papers.clear();
    if (m_fallback.empty())
        for (const auto& f : kFallbackPapers)
            m_fallback.push_back({ f.name, f.widthPoints, f.heightPoints });
    for (const Fallback& f : m_fallback)
        m_papers.push_back({ f.name, 0 });
    m_fallbackIndex = 0;
    m_defaultPapers = true;
}

const std::vector<std::string>& TPaperSize::FallbackNames()
{
    // Built once, from the table alone, so it needs no printer and the returned reference stays
    // valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& f : kFallbackPapers)
            list.emplace_back(f.name);
        return list;
    }();
    return names;
}

int TPaperSize::IndexOfDefaultPaper(std::string_view name) const
{
    for (std::size_t i = 0; i < m_fallback.size(); ++i)
        if (SameTextLower(m_fallback[i].name, name))
            return static_cast<int>(i);
    return -1;
}

const TNamedIdList& TPaperSize::SupportedPapers()
{
    CheckSupportedPapers();
    return m_papers;
}

bool TPaperSize::DefaultPapers()
{
    CheckSupportedPapers();
    return m_defaultPapers;
}

// The chosen fallback paper, or the backend's current one; a backend that names none is taken to
// use its default paper.
std::string TPaperSize::PaperName()
{
    CheckSupportedPapers();
    std::string name;
    if (m_defaultPapers)
        name = m_fallback.at(m_fallbackIndex).name;
    else
        name = m_owner->DoGetPaperName();
    if (name.empty())
        name = DefaultPaperName();
    return name;
}

std::string TPaperSize::DefaultPaperName()
{
    CheckSupportedPapers();
    if (m_defaultPapers)
        return m_papers.front().Name;
    return m_owner->DoGetDefaultPaperName();
}

void TPaperSize::SetPaperName(const std::string& name)
{
    CheckSupportedPapers();
    if (IndexOfName(m_papers, name) < 0)
        throw EPrinter(Quoted("Paper \"", name, "\" not supported!"));
    // Exact comparison, unlike the look-up above: a name that differs only in spelling goes on and
    // is simply set again.
    if (name == PaperName())
        return;
    if (m_defaultPapers)
        m_fallbackIndex = IndexOfDefaultPaper(name);
    else
        m_owner->DoSetPaperName(name);
}

TPaperRect TPaperSize::PaperRect()
{
    return PaperRectOfName(PaperName());
}

TPaperRect TPaperSize::PaperRectOfName(const std::string& name)
{
    CheckSupportedPapers();
    TPaperRect result;
    if (IndexOfName(m_papers, name) < 0)
        throw EPrinter(Quoted("Paper \"", name, "\" not supported!"));
    if (m_defaultPapers) {
        // Computed at every read with the resolution in force now: a raw queue's fallback papers
        // are first read at 72 dpi and later drawn on at the printer's resolution.
        const int i = IndexOfDefaultPaper(name);
        // The name was found in m_papers, which mirrors m_fallback here, so i is not -1.
        const Fallback& f = m_fallback.at(i);
        // Each axis has its own resolution: Letter at 600 by 300 dpi gives 612 * 600 / 72 = 5100
        // by 792 * 300 / 72 = 3300.
        const int32_t w = Nearest(f.widthPoints * double(m_owner->XDPI()) / 72.0);
        const int32_t h = Nearest(f.heightPoints * double(m_owner->YDPI()) / 72.0);
        result.PhysicalRect = { 0, 0, w, h };
        // The fallback papers have no known margins, so the whole sheet counts as printable.
        result.WorkRect = result.PhysicalRect;
        return result;
    }
    if (m_owner->DoGetPaperRect(name, result) < 0)
        throw EPrinter(Quoted("The paper \"", name, "\" has no defined rectangle!"));
    return result;
}

// The width of the whole sheet, margins included; PageWidth gives the printable part.
int32_t TPaperSize::Width()
{
    const TPaperRect r = PaperRect();
    return r.PhysicalRect.Right - r.PhysicalRect.Left;
}

int32_t TPaperSize::Height()
{
    const TPaperRect r = PaperRect();
    return r.PhysicalRect.Bottom - r.PhysicalRect.Top;
}

// ---------------------------------------------------------------------------------------------

TPrinter::TPrinter() = default;

TPrinter::~TPrinter()
{
    // The most derived class runs Destroy with its own hooks; this runs only the base part for a
    // class that did not.
    if (!m_destroyed) {
        m_destroying = true;
        m_destroyed = true;
        // Named with its class, because the derived part is already gone when this destructor
        // runs.
        TPrinter::DoDestroy();
    }
}

// Must be called while the object is still complete, so that DoDestroy and the hooks it reaches
// are the derived ones. A second call does nothing. m_destroying keeps Printers from enumerating
// and UpdatePrinters from refreshing during the teardown.
void TPrinter::Destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    m_destroying = true;
    DoDestroy();
}

void TPrinter::DoDestroy()
{
    if (m_printing) {
        try {
            // First of all, since ending the document still uses the canvas and the backend. A
            // failure is logged only, so the rest is released all the same.
            Abort();
        } catch (const std::exception& e) {
            DebugLog(std::string("Abort at destruction failed: ") + e.what());
        }
    }
    m_bins.reset();
    m_canvas.reset();
    m_paperSize.reset();
    if (m_printers) {
        std::lock_guard lock(m_listLock);
        DoResetPrintersList();
        m_printers.reset();
    }
}

void TPrinter::DebugLog(const std::string& text) const
{
    if (DebugSink())
        DebugSink()(text);
    else
        std::cerr << text << '\n';
}

void TPrinter::CheckNotPrinting() const
{
    if (m_printing)
        throw EPrinter("Printer is printing");
}

// Sends a file to the selected printer without a document of this object. The base DoPrintFile
// refuses, so only a backend that overrides it supports this.
uint32_t TPrinter::PrintFile(const std::string& path, const std::string& title)
{
    CheckNotPrinting();
    SelectCurrentPrinterOrDefault();
    return DoPrintFile(path, title);
}

uint32_t TPrinter::DoPrintFile(const std::string&, const std::string&)
{
    throw EPrinter("This printer cannot take files as they are");
}

void TPrinter::CheckPrinting() const
{
    if (!m_printing)
        throw EPrinter("Printer is not printing");
}

// Creates the list at the first call and fills it once. A failed enumeration leaves the list as it
// was and marks it stale; it is tried again at the next selection and not at every access.
TPrinterList& TPrinter::Printers()
{
    if (!m_printers) {
        std::lock_guard lock(m_listLock);
        m_printers = std::make_unique<TPrinterList>();
    }
    if (!m_destroying && !m_listValid) {
        // Set before anything else: SelectCurrentPrinterOrDefault and the selection below call
        // Printers again, which would otherwise enumerate without end.
        m_listValid = true;
        TPrinterList fresh;
        m_listStale = !Enumerate(fresh);
        if (!m_listStale) {
            // Held for the swap only, so a slow enumeration does not keep CopyPrinterNames
            // waiting.
            std::lock_guard lock(m_listLock);
            *m_printers = std::move(fresh);
        }
        if (!m_printers->Empty())
            SelectCurrentPrinterOrDefault();
        DoInitialization();
    }
    return *m_printers;
}

// Turns an EPrinter into a log line and false; other exceptions pass through. The callers fill a
// fresh list, so one left half filled by a failure is dropped.
bool TPrinter::Enumerate(TPrinterList& list)
{
    try {
        DoEnumPrinters(list);
        return true;
    } catch (const EPrinter& e) {
        DebugLog(e.what());
        return false;
    }
}

// Copies under the lock and starts no enumeration, so it gives an empty result until Printers has
// been used.
std::vector<std::string> TPrinter::CopyPrinterNames()
{
    std::lock_guard lock(m_listLock);
    return m_printers ? m_printers->Names() : std::vector<std::string> {};
}

void TPrinter::SelectCurrentPrinterOrDefault()
{
    if (m_printerIndex == -1 && !Printers().Empty())
        SetPrinterIndex(0);
}

// With nothing selected but printers present this answers 0, the printer that
// SelectCurrentPrinterOrDefault would open.
int32_t TPrinter::PrinterIndex()
{
    if (m_printerIndex == -1 && !Printers().Empty())
        return 0;
    return m_printerIndex;
}

void TPrinter::SetPrinterIndex(int32_t index)
{
    // Tested before CheckNotPrinting, so choosing the current printer again is accepted during a
    // document.
    if (index == m_printerIndex)
        return;
    CheckNotPrinting();
    UpdatePrinters();
    TPrinterList& list = Printers();
    if (list.Empty())
        throw EPrinter("No printers defined!");
    if (index == -1) {
        SetPrinter("*");
        return;
    }
    if (index < -1 || index >= list.Count())
        throw EPrinter("Printer index out of range!");
    SetPrinter(list.Name(index));
}

std::string TPrinter::PrinterName()
{
    const int32_t i = PrinterIndex();
    if (i < 0)
        return {};
    return Printers().Name(i);
}

// "*" reads the list again and opens its first entry, which counts as the default printer. An
// empty name keeps the selection and only runs PrinterSelected.
void TPrinter::SetPrinter(const std::string& name)
{
    if (name == "*") {
        // By name: the refreshed list may hold the printers in another order.
        const std::string old = m_printerIndex >= 0 ? PrinterName() : std::string();
        // Cleared before Refresh, which would otherwise open the old printer again by its name.
        m_printerIndex = -1;
        Refresh();
        TPrinterList& list = Printers();
        if (!list.Empty()) {
            // The first entry must be opened as index 0; any other answer is a failure, and the
            // former printer is opened again if it is still listed.
            const int32_t r = DoSetPrinter(list.Name(0));
            if (r != 0) {
                if (!old.empty() && list.IndexOf(old) >= 0)
                    m_printerIndex = DoSetPrinter(old);
                throw EPrinter("Unable to set default printer!");
            }
            m_printerIndex = 0;
        }
    } else if (!name.empty()) {
        UpdatePrinters();
        const int i = Printers().IndexOf(name);
        // Also while nothing is selected: an unknown name never leaves a printer selected as if
        // it were the one asked for.
        if (i < 0)
            throw EPrinter(Quoted("Printer \"", name, "\" doesn't exist."));
        if (i != m_printerIndex) {
            const int32_t r = DoSetPrinter(name);
            if (r < 0)
                throw EPrinter(Quoted("Printer \"", name, "\" doesn't exist."));
            m_printerIndex = r;
        }
    }
    PrinterSelected();
}

void TPrinter::Refresh()
{
    CheckNotPrinting();
    if (!m_listValid) {
        Printers();
        return;
    }
    TPrinterList fresh;
    if (!Enumerate(fresh)) {
        // A spooler that does not answer now (restarting, say) must not leave the program
        // without printers for good: everything stays, and the next selection asks again.
        m_listStale = true;
        return;
    }
    // Kept by name, since the same printer may have another index in the fresh list.
    const std::string previous = m_printerIndex >= 0 && m_printerIndex < m_printers->Count()
        ? m_printers->Name(m_printerIndex)
        : std::string();
    {
        std::lock_guard lock(m_listLock);
        DoResetPrintersList();
        *m_printers = std::move(fresh);
    }
    m_listValid = true;
    // Must be cleared before SetPrinter below, whose UpdatePrinters would otherwise come back into
    // Refresh.
    m_listStale = false;
    m_printerIndex = -1;
    // Whatever was selected went with the old list: its papers are not kept either.
    NoteSelection();
    DoInitialization();
    // A printer that is gone from the list is not replaced here; the next
    // SelectCurrentPrinterOrDefault takes the first one.
    if (!previous.empty() && m_printers->IndexOf(previous) >= 0)
        SetPrinter(previous);
}

void TPrinter::UpdatePrinters()
{
    // Not while a job holds the object between its turns either: a list asked for in a turn
    // would select the job's printer afresh under it.
    if (m_listStale && !m_printing && !m_destroying && !PrinterInUse(*this))
        Refresh();
}

// Prepares the object for a new job so that no setting of the job before shows through. An empty
// name is refused here, whereas SetPrinter accepts it and keeps the selection.
void TPrinter::SelectForJob(const std::string& name)
{
    CheckNotPrinting();
    if (name == "*") {
        // Always read afresh: the list, the default printer and its settings.
        SetPrinter(name);
    } else {
        UpdatePrinters();
        const int i = name.empty() ? -1 : Printers().IndexOf(name);
        if (i < 0)
            throw EPrinter(Quoted("Printer \"", name, "\" doesn't exist."));
        if (i == m_printerIndex) {
            // Already open: its settings go back to what its opening read, without asking the
            // spooler again.
            DoResetSettings();
            PrinterSelected();
        } else {
            SetPrinter(name);
        }
    }
    // Back to the first fallback paper. An object not created yet has nothing to reset.
    if (m_paperSize)
        m_paperSize->m_fallbackIndex = 0;
    Monochrome = false;
    Collate = false;
    m_title.clear();
    m_rawDataType.clear();
}

TPaperSize& TPrinter::PaperSize()
{
    if (!m_paperSize)
        m_paperSize = std::make_unique<TPaperSize>(this);
    return *m_paperSize;
}

int32_t TPrinter::Copies()
{
    const int32_t n = DoGetCopies();
    return n < 1 ? 1 : n;
}

void TPrinter::SetCopies(int32_t copies)
{
    CheckNotPrinting();
    if (copies < 1)
        copies = 1;
    if (Printers().Empty())
        throw EPrinter("No printers found.");
    DoSetCopies(copies);
}

TPrinterOrientation TPrinter::Orientation()
{
    // Any value of the backend other than 0 is reported as 1.
    return DoGetOrientation() == 0 ? 0 : 1;
}

// Has no CheckNotPrinting, unlike SetCopies and SetBinName, so a change reaches the backend during
// a document too.
void TPrinter::SetOrientation(TPrinterOrientation orientation)
{
    DoSetOrientation(orientation);
}

void TPrinter::SetBinName(const std::string& name)
{
    CheckNotPrinting();
    DoSetBinName(name);
}

// The base class sets nothing. It warns only once GetBins has found bins; before that the call
// passes silently.
void TPrinter::DoSetBinName(const std::string& name)
{
    if (m_bins && !m_bins->empty())
        DebugLog("Warning: bin " + name + " is not allowed");
}

const TNamedIdList& TPrinter::GetBins()
{
    if (!m_bins)
        m_bins = std::make_unique<TNamedIdList>();
    // Runs at each call on the same list object, so an override has to deal with the entries of
    // the call before.
    DoEnumBins(*m_bins);
    return *m_bins;
}

void TPrinter::SetRawMode(bool raw)
{
    if (raw == m_rawMode)
        return;
    CheckNotPrinting();
    // Called while m_rawMode still has the old value; if it throws, the mode stays unchanged.
    RawModeChanging();
    m_rawMode = raw;
}

TPrinterCanvas& TPrinter::Canvas()
{
    if (m_rawMode)
        throw EPrinter("Canvas not allowed in Raw Mode");
    if (!m_canvas)
        m_canvas = CreateCanvas();
    return *m_canvas;
}

std::unique_ptr<TPrinterCanvas> TPrinter::CreateCanvas()
{
    return std::make_unique<TPrinterCanvas>(this);
}

// The printable width, and 0 without printers, where PaperRect would have nothing to ask.
int32_t TPrinter::PageWidth()
{
    if (Printers().Empty())
        return 0;
    const TRect r = PaperSize().PaperRect().WorkRect;
    return r.Right - r.Left;
}

int32_t TPrinter::PageHeight()
{
    if (Printers().Empty())
        return 0;
    const TRect r = PaperSize().PaperRect().WorkRect;
    return r.Bottom - r.Top;
}

// Leaves m_failedDocument alone: the callers set it afterwards when the document failed.
void TPrinter::ResetDocumentState()
{
    m_printing = false;
    m_aborted = false;
    m_pageNumber = 0;
    m_rawStartError.clear();
    // Work that waited for the printer object starts once this call has returned.
    DocumentEnded(*this);
}

void TPrinter::BeginDoc()
{
    CheckNotPrinting();
    m_failedDocument = false;
    m_rawStartError.clear();
    // Has to come before m_printing is set, because selecting a printer is refused during a
    // document.
    SelectCurrentPrinterOrDefault();
    // Set before the hooks run: BeginPage and the canvas refuse to work while it is false.
    m_printing = true;
    m_aborted = false;
    // BeginPage recognises the first page by this 1 and serves no turn for it.
    m_pageNumber = 1;
    try {
        if (!m_rawMode) {
            Canvas().Refresh();
            Canvas().BeginDoc();
        }
        DoBeginDoc();
        BeginPage();
        if (!m_rawMode)
            Canvas().FontPixelsPerInch = YDPI();
        DocumentBegan(*this);
    } catch (...) {
        // A start that failed leaves nothing open: whatever the backend began is abandoned, the
        // object is idle again, and the caller's Abort or EndDoc returns 0 quietly, so that the
        // error of the start is the one that reaches the page.
        try {
            DoAbort();
            DoEndDoc(true);
        } catch (const std::exception& e) {
            // Only logged, so that the rethrow below still carries the error of the start.
            DebugLog(std::string("Cleaning up a failed document start: ") + e.what());
        }
        ResetDocumentState();
        m_failedDocument = true;
        throw;
    }
}

void TPrinter::BeginPage()
{
    CheckPrinting();
    // Between two sheets the GUI thread may serve a turn (after the first, BeginDoc's own).
    if (m_pageNumber > 1)
        ServeTurn(*this);
    ++m_pageNumber;
    if (!m_rawMode)
        Canvas().BeginPage();
    DoBeginPage();
}

// Uses m_canvas directly, so ending a page does not create a canvas for a document that had none.
void TPrinter::EndPage()
{
    if (!m_rawMode && m_canvas)
        m_canvas->EndPage();
    DoEndPage();
}

// A backend either changes pages in one step through DoNewPage or gets the EndPage and BeginPage
// pair. Both ways serve one turn between the sheets.
void TPrinter::NewPage()
{
    if (!HandlesNewPage()) {
        EndPage();
        BeginPage();
        return;
    }
    CheckPrinting();
    ServeTurn(*this);
    ++m_pageNumber;
    if (!m_rawMode)
        Canvas().NewPage();
    DoNewPage();
}

int32_t TPrinter::EndDoc()
{
    EndPage();
    // After a failed BeginDoc or EndDoc, the first closing call returns 0 and uses up the mark;
    // the next one throws as for any idle printer.
    if (!m_printing && m_failedDocument) {
        m_failedDocument = false;
        return 0;
    }
    CheckPrinting();
    if (!m_rawMode)
        Canvas().EndDoc();
    int32_t r = 0;
    try {
        r = DoEndDoc(m_aborted);
    } catch (...) {
        // The backend has released the document; nothing is left to abort.
        ResetDocumentState();
        m_failedDocument = true;
        throw;
    }
    // Runs after DoEndDoc, because DocumentEnded may let waiting work start and the backend must
    // be done by then.
    ResetDocumentState();
    return r;
}

int32_t TPrinter::Abort()
{
    if (!m_printing && m_failedDocument) {
        m_failedDocument = false;
        return 0;
    }
    CheckPrinting();
    DoAbort();
    // Set before EndDoc, which passes it to DoEndDoc, so that the backend discards the document
    // instead of finishing it.
    m_aborted = true;
    return EndDoc();
}

// The base class accepts no raw data: written is 0 and the result false, whatever is passed.
bool TPrinter::Write(const void*, int32_t, int32_t& written)
{
    written = 0;
    return false;
}

// ---------------------------------------------------------------------------------------------

TPrinter* Printer = nullptr;

namespace {
// Holds the ownership; the global Printer is a plain pointer to the same object and must not be
// deleted.
std::unique_ptr<TPrinter>& PrinterOwner()
{
    static std::unique_ptr<TPrinter> owner;
    return owner;
}
} // namespace

void InstallPrinter(std::unique_ptr<TPrinter> printer)
{
    // The old printer is destroyed completely before the new one takes its place.
    FreePrinter();
    PrinterOwner() = std::move(printer);
    Printer = PrinterOwner().get();
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        // Qt runs post routines when the application object is destroyed, so the printer goes then
        // and not with the statics at exit. Registered once, however many printers are installed.
        qAddPostRoutine(&FreePrinter);
    }
}

void FreePrinter()
{
    // Cleared first, so code reached from Destroy finds no global printer. With nothing installed
    // the function does nothing more, so repeated calls are harmless.
    Printer = nullptr;
    if (PrinterOwner()) {
        PrinterOwner()->Destroy();
        PrinterOwner().reset();
    }
}

// An empty function sends the messages to the standard error stream again.
void SetPrinterDebugLog(std::function<void(const std::string&)> sink)
{
    DebugSink() = std::move(sink);
}

} // namespace pb
