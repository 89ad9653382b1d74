/*
 * Prints through the spooler behind SpoolApi. Selecting or first using a printer opens a handle
 * and reads its defaults, papers and trays into the printer's record; getters and setters then
 * work on that record's DevMode, and SetDC checks that it is there. A raw document streams bytes
 * through Write, while a drawn one is painted into a PDF in a private folder, which DoEndDoc
 * completes and hands over by Submit. DoBeginDoc comes first, pages follow, DoEndDoc closes. Ids
 * and their entries are matched by position, so the paper and tray lists must be replaced together
 * with their id lists.
 */
#include "printing/printer/OSPrinters.h"

#include "core/AppUtils.h"
#include "core/FileUtils.h"
#include "core/WorkFolder.h"
#include "printing/WorkFolders.h"
#include "printing/documents/PdfSource.h"
#include "printing/printer/Placement.h"
#include "printing/printer/WorkerWait.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pb {

namespace {

/// hundredths of a millimetre at dpi, to the nearest pixel
int32_t ToPixels(int hundredthsMm, int32_t dpi)
{
    // An inch has 2540 hundredths of a millimetre, so a width of 21000 at 300 dpi is 2480.3,
    // rounded to 2480. The product is formed in double, where it cannot overflow an int.
    return Nearest(double(hundredthsMm) * dpi / 2540.0);
}

/// The first 31 characters of UTF-8 text (never a part of a character).
std::string Limit31(const std::string& text)
{
    std::size_t end = 0;
    for (int characters = 0; end < text.size() && characters < 31; ++characters) {
        ++end;
        // Continuation bytes have the bits 10xxxxxx. They are taken along with their lead byte, so
        // a two-byte letter moves end by two but counts as one character.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end);
}

std::string SidesOf(TDuplexOption duplex)
{
    // Options other than the two duplex ones, doDefault among them, are sent as one-sided. The
    // caller therefore resolves a default first, as SetDuplex does.
    switch (duplex) {
    case doDuplexLongEdge:
        return "two-sided-long-edge";
    case doDuplexShortEdge:
        return "two-sided-short-edge";
    default:
        return "one-sided";
    }
}

// Turns the spooler's keyword into the number kept in the duplex field of the device mode. An
// empty or unknown keyword gives 1, which DuplexOfField reads as simplex.
int16_t DuplexOfSides(const std::string& sides)
{
    if (sides == "two-sided-long-edge")
        return 2;
    if (sides == "two-sided-short-edge")
        return 3;
    return 1;
}

/// The media keys of the fallback papers.
std::string FallbackMediaKey(const std::string& name)
{
    if (SameTextLower(name, "Letter"))
        return "na_letter_8.5x11in";
    if (SameTextLower(name, "A4"))
        return "iso_a4_210x297mm";
    if (SameTextLower(name, "Legal"))
        return "na_legal_8.5x14in";
    // Other names have no key here, and the job then goes out with an empty media option.
    return {};
}

/// Ids from a table by name, 256 + index otherwise; an id already given goes to 256 + index too,
/// so that every id names one entry.
template <typename Entry, typename IdOf> TNamedIdList AssignIds(const std::vector<Entry>& entries, IdOf idOf)
{
    // The list keeps the order and length of entries. Callers rely on this when they use a
    // position found in the id list as an index into Papers or Bins.
    TNamedIdList list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int16_t id = idOf(entries[i], static_cast<int>(i));
        // With the trays "main" and "top" at 0 and 1, both are 1 in the table: the first keeps 1
        // and the second gets 257. Without this a lookup by id would find the first tray for both.
        if (IndexOfId(list, id) >= 0)
            id = static_cast<int16_t>(256 + i);
        list.push_back({ entries[i].name, id });
    }
    return list;
}

TNamedIdList PaperIds(const std::vector<TSpoolPaper>& papers)
{
    return AssignIds(papers, [](const TSpoolPaper& p, int i) { return PaperIdFor(p.name, i); });
}

// The id is derived from the keyword, while the list shows the tray's name. CurrentBinKeyword goes
// the way back from id to keyword for the job.
TNamedIdList BinIds(const std::vector<TSpoolBin>& bins)
{
    return AssignIds(bins, [](const TSpoolBin& b, int i) { return BinIdFor(b.keyword, i); });
}

/// "<what> error : <code>, (<text>)" for a spooler failure while listing papers or trays.
EPrinter EnumError(const char* what, const SpoolError& e)
{
    return EPrinter(std::string(what) + " error : " + std::to_string(e.Code()) + ", (" + e.what() + ")");
}

} // namespace

// The comparison is exact, so "A4" gives 9 but "a4" gets an id by its position. No id is 0, which
// leaves 0 free to mean that no paper was matched.
int16_t PaperIdFor(const std::string& name, int index)
{
    static const std::pair<const char*, int16_t> table[] = {
        { "Letter", 1 },
        { "Tabloid", 3 },
        { "Legal", 5 },
        { "Executive", 7 },
        { "A3", 8 },
        { "A4", 9 },
        { "A5", 11 },
        { "B5", 13 },
        { "Env10", 20 },
        { "EnvDL", 27 },
        { "EnvC5", 28 },
        { "EnvMonarch", 37 },
        { "A6", 70 },
    };
    for (const auto& [known, id] : table)
        if (name == known)
            return id;
    // The table ends at 70, so ids from 256 up cannot meet one of its own: an unlisted paper at
    // position 3 gets 259. The sum fits 16 bits up to an index of 32511.
    return static_cast<int16_t>(256 + index);
}

// Several keywords may share an id ("tray-1", "main" and "top" are all 1), so the result alone
// does not identify a tray. AssignIds makes the ids of one printer distinct.
int16_t BinIdFor(const std::string& keyword, int index)
{
    static const std::pair<const char*, int16_t> table[] = {
        { "auto", 7 },
        { "manual", 4 },
        { "envelope", 5 },
        { "large-capacity", 11 },
        { "tray-1", 1 },
        { "main", 1 },
        { "top", 1 },
        { "tray-2", 2 },
        { "bottom", 2 },
        { "middle", 3 },
    };
    for (const auto& [known, id] : table)
        if (keyword == known)
            return id;
    return static_cast<int16_t>(256 + index);
}

// ---------------------------------------------------------------------------------------------

/// A drawn document: a PDF file in a private work folder, written by a QPdfWriter. The folder
/// and the file go when the object does (the folder last, once the file is closed).
struct TSpoolerPrinter::TDrawnDocument {
    // Declared before the file so that it is destroyed after it: members go in reverse order of
    // declaration.
    THeldFolder folder;
    std::string path;
    QFile file;
    // The writer writes into file and the painter draws on the writer, so each must be finished
    // before the one it depends on.
    std::unique_ptr<QPdfWriter> writer;
    QPainter painter;
    // Set by StartDrawnPage and cleared by DoEndPage. While it is set DoBeginPage does nothing, so
    // the page DoBeginDoc has already started is not begun twice.
    bool pageOpen = false;
    /// Sheets begun so far, and the PDF pages to place on them when the document ends.
    int32_t sheets = 0;
    std::vector<TPdfSheetPlacement> pdfPages;

    ~TDrawnDocument()
    {
        // This covers a document dropped halfway, such as by an exception or DoDestroy. The
        // painter must end while its writer exists, and the writer must finish the PDF while the
        // file is open. After DoEndDoc these steps find nothing left to do.
        if (painter.isActive())
            painter.end();
        writer.reset();
        file.close();
    }
};

TSpoolerPrinter::TSpoolerPrinter(SpoolApi& spooler)
    : m_spooler(spooler)
{
}

TSpoolerPrinter::~TSpoolerPrinter()
{
    // Called here because the object is still a TSpoolerPrinter: from the base destructor, virtual
    // calls would no longer reach the overrides of this class.
    Destroy();
}

void TSpoolerPrinter::DoDestroy()
{
    TPrinter::DoDestroy();
    m_drawn.reset();
    m_rawDocument.reset();
    m_hasDC = false;
    // Released after the raw document, which was started through this handle.
    m_handle.reset();
}

std::string TSpoolerPrinter::DefaultPrinterName()
{
    return m_spooler.DefaultPrinterName();
}

TPrinterDevice* TSpoolerPrinter::CurrentDevice()
{
    TPrinterList& list = Printers();
    const int32_t i = PrinterIndex();
    if (list.Empty() || i < 0 || i >= list.Count())
        return nullptr;
    // The cast holds because DoEnumPrinters stores a TPrinterDevice as the record of each printer
    // it adds.
    return static_cast<TPrinterDevice*>(list.Record(i));
}

// Hands out a pointer into the printer's record, so setters change the settings in place. It is
// valid until DevMode is reset or the list is rebuilt, and must not be kept. False means that no
// printer is selected or its settings have not been read.
bool TSpoolerPrinter::GetCurrentDevMode(TDevMode*& devMode)
{
    devMode = nullptr;
    TPrinterDevice* device = CurrentDevice();
    if (device && device->DevMode)
        devMode = &*device->DevMode;
    return devMode != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Printers

void TSpoolerPrinter::DoEnumPrinters(TPrinterList& list)
{
    const std::string defaultName = m_spooler.DefaultPrinterName();
    std::vector<TSpoolPrinterInfo> printers;
    try {
        printers = m_spooler.EnumPrinters();
    } catch (const SpoolError& e) {
        throw EPrinter(std::string("Listing the printers failed: ") + e.what());
    }
    for (const TSpoolPrinterInfo& info : printers) {
        // No printer is opened while listing. Papers, trays and DevMode are filled in by
        // UpdateDevMode once a printer is selected or needed.
        auto device = std::make_unique<TPrinterDevice>();
        device->Name = info.name;
        device->Driver = info.driver;
        device->Port = StripUriUserInfo(info.port);
        device->Device = Limit31(info.name);
        // The default printer goes to the front and the others keep the spooler's order: with B as
        // default, A, B, C becomes B, A, C.
        if (!defaultName.empty() && SameTextLower(info.name, defaultName))
            list.Insert(0, info.name, std::move(device));
        else
            list.Add(info.name, std::move(device));
    }
}

// Returns the index of the printer now open, or -1 when the name is unknown or its settings cannot
// be read. A printer that cannot be opened raises EPrinter instead, with the reason kept in
// m_lastError.
int32_t TSpoolerPrinter::DoSetPrinter(const std::string& name)
{
    TPrinterList& list = Printers();
    const int i = list.IndexOf(name);
    if (i < 0)
        return -1;
    ClearDC();
    m_handle.reset();
    // During destruction the index is accepted without opening the printer, so no new handle is
    // made that would have to be released again.
    if (Destroying())
        return i;
    try {
        m_handle = m_spooler.OpenPrinter(list.Name(i));
    } catch (const SpoolError& e) {
        m_handle.reset();
        m_lastError = e.what();
        throw EPrinter(std::string("OpenPrinter exception : ") + e.what());
    }
    // The new handle has to be in place by now, because UpdateDevMode reads through m_handle.
    if (!UpdateDevMode(i)) {
        // The selection stays on the printer before; no handle may name this one.
        m_handle.reset();
        return -1;
    }
    NoteSelection();
    return i;
}

// Reads everything through the open handle and builds a new DevMode from the defaults, so settings
// changed earlier on this printer are lost. On failure DevMode is left empty, which the other
// methods take as "not read yet".
bool TSpoolerPrinter::UpdateDevMode(int index)
{
    if (!m_handle)
        return false;
    auto* device = static_cast<TPrinterDevice*>(Printers().Record(index));
    try {
        device->Defaults = m_handle->Defaults();
        device->Papers = m_handle->Papers();
        device->Bins = m_handle->Bins();
    } catch (const SpoolError& e) {
        m_lastError = e.what();
        DebugLog("Reading the settings of " + device->Name + " failed: " + e.what());
        device->DevMode.reset();
        device->DevModeSize = 0;
        return false;
    }
    // The ids are derived from the lists just read, and the searches below use the same position
    // in both.
    device->PaperIds = PaperIds(device->Papers);
    device->BinIds = BinIds(device->Bins);

    // Stays 0 when no paper has the default key. DoGetDefaultPaperName then tries the name and at
    // last takes the first paper.
    device->DefaultPaper = 0;
    device->DefaultPaperName.clear();
    for (std::size_t p = 0; p < device->Papers.size(); ++p)
        if (device->Papers[p].key == device->Defaults.paperKey) {
            device->DefaultPaper = static_cast<int16_t>(device->PaperIds[p].Id);
            device->DefaultPaperName = Limit31(device->Papers[p].name);
            break;
        }
    // No default tray (a queue that names none): no tray at all, so none is sent.
    device->DefaultBin = 0;
    for (std::size_t b = 0; b < device->Bins.size(); ++b)
        if (device->Bins[b].keyword == device->Defaults.bin) {
            device->DefaultBin = static_cast<int16_t>(device->BinIds[b].Id);
            break;
        }
    device->DefaultDuplex = DuplexOfSides(device->Defaults.sides);
    device->DevMode = DefaultDevMode(*device);
    device->DevModeSize = static_cast<int32_t>(sizeof(TDevMode));
    return true;
}

TDevMode TSpoolerPrinter::DefaultDevMode(const TPrinterDevice& device)
{
    TDevMode mode;
    mode.deviceName = device.Device;
    mode.formName = device.DefaultPaperName;
    mode.paperSize = device.DefaultPaper;
    mode.defaultSource = device.DefaultBin;
    // Brings the count into the 16-bit field without wrapping: 0 becomes 1 and 40000 becomes
    // 32767.
    mode.copies = static_cast<int16_t>(std::clamp(device.Defaults.copies, 1, 32767));
    // 1 is portrait; DoGetOrientation takes 2 as landscape.
    mode.orientation = 1;
    mode.duplex = device.DefaultDuplex;
    return mode;
}

void TSpoolerPrinter::DoResetSettings()
{
    TPrinterDevice* device = CurrentDevice();
    // A printer not read yet gets its defaults when it is opened (SetDC).
    if (!device || !device->DevMode)
        return;
    ClearDC();
    *device->DevMode = DefaultDevMode(*device);
}

void TSpoolerPrinter::DoResetPrintersList()
{
    // The records go with the list: so do the handle and the drawing state of the printer that
    // was selected, which the next selection opens afresh.
    m_handle.reset();
    // Cleared directly, since ClearDC leaves the flag alone in raw mode.
    m_hasDC = false;
    TPrinter::DoResetPrintersList();
}

void TSpoolerPrinter::OpenSelectedPrinter()
{
    // Opens the selected printer again after its handle was lost (a refused raw start, a settings
    // read that failed), keeping the device mode the printer already has.
    if (m_handle)
        return;
    TPrinterDevice* device = CurrentDevice();
    if (!device)
        return;
    try {
        m_handle = m_spooler.OpenPrinter(device->Name);
    } catch (const SpoolError& e) {
        m_lastError = e.what();
        throw EPrinter(std::string("OpenPrinter exception : ") + e.what());
    }
    // A failed settings read does not throw here: it drops the handle and leaves the reason in
    // m_lastError. Callers therefore test m_handle or DevMode afterwards.
    if (!device->DevMode && !UpdateDevMode(PrinterIndex()))
        m_handle.reset();
}

void TSpoolerPrinter::PrinterSelected()
{
    // Raw mode does without this step, as DoBeginDoc opens the printer itself before it starts a
    // raw document.
    if (!Destroying() && !RawMode() && PrinterIndex() >= 0)
        SetDC();
}

// ---------------------------------------------------------------------------------------------
// Device context: here only the promise that the selected printer's settings are known

void TSpoolerPrinter::SetDC()
{
    if (m_hasDC || Printers().Empty())
        return;
    TPrinterDevice* device = CurrentDevice();
    if (!device)
        return;
    // Tried before the check below so that m_lastError can hold the reason the message quotes.
    if (!device->DevMode)
        OpenSelectedPrinter();
    if (!device->DevMode)
        throw EPrinter("Invalid printer (Error:" + m_lastError + ", DC=0 Driver=\"" + device->Driver + "\" Device=\""
            + device->Name + "\" Port=\"" + device->Port + "\")");
    m_hasDC = true;
}

void TSpoolerPrinter::ClearDC()
{
    if (!RawMode())
        m_hasDC = false;
}

void TSpoolerPrinter::RawModeChanging()
{
    if (!RawMode())
        m_hasDC = false;
}

// The paper rectangles, the drawing and the PDF writer take their resolution from here, which
// keeps their pixels in agreement. Without a printer or in raw mode it is 72 and no settings are
// read.
int32_t TSpoolerPrinter::Resolution(bool vertical)
{
    if (Printers().Empty() || RawMode())
        return 72;
    SetDC();
    const TPrinterDevice* device = CurrentDevice();
    return DrawingDpi(device ? (vertical ? device->Defaults.ydpi : device->Defaults.xdpi) : 0);
}

int32_t TSpoolerPrinter::GetXDPI()
{
    return Resolution(false);
}
int32_t TSpoolerPrinter::GetYDPI()
{
    return Resolution(true);
}

bool TSpoolerPrinter::GetCanRenderCopies()
{
    const TPrinterDevice* device = Printers().Empty() ? nullptr : CurrentDevice();
    // As long as nothing is known about the printer the answer is yes; once the settings are read,
    // the spooler's limit decides.
    return !device || !device->DevMode || device->Defaults.maxCopies > 1;
}

bool TSpoolerPrinter::GetCanDuplex()
{
    if (Printers().Empty())
        return false;
    const TPrinterDevice* device = CurrentDevice();
    if (device && !device->DevMode) {
        // The driver's answer comes with the settings; a printer that cannot be opened has none.
        try {
            OpenSelectedPrinter();
        } catch (const EPrinter&) {
            return false;
        }
    }
    return device && device->DevMode && device->Defaults.duplexSupported;
}

// ---------------------------------------------------------------------------------------------
// Papers and trays

TPrinterDevice* TSpoolerPrinter::OpenForQuery()
{
    if (Printers().Empty())
        return nullptr;
    TPrinterDevice* device = CurrentDevice();
    OpenSelectedPrinter();
    if (!m_handle)
        throw EPrinter("Printer handle not defined");
    return device;
}

void TSpoolerPrinter::DoEnumPapers(TNamedIdList& list)
{
    TPrinterDevice* device = OpenForQuery();
    if (!device)
        return;
    try {
        device->Papers = m_handle->Papers();
    } catch (const SpoolError& e) {
        throw EnumError("DoEnumPapers<DC_PAPERNAMES>", e);
    }
    // Renewed with Papers, as DoGetPaperRect and CurrentMediaKey index one by a position found
    // through the other.
    device->PaperIds = PaperIds(device->Papers);
    list = device->PaperIds;
}

std::string TSpoolerPrinter::DoGetPaperName()
{
    const TNamedIdList& papers = PaperSize().SupportedPapers();
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode) || papers.empty())
        return {};
    // The id comes first because DoSetPaperName changes paperSize alone: formName still holds the
    // default paper's name and would give the wrong answer after a change. The name and then the
    // first paper serve when the id is not in the list.
    const int byId = IndexOfId(papers, mode->paperSize);
    if (byId >= 0)
        return papers[byId].Name;
    const int byName = IndexOfName(papers, mode->formName);
    return byName >= 0 ? papers[byName].Name : papers.front().Name;
}

std::string TSpoolerPrinter::DoGetDefaultPaperName()
{
    if (Printers().Empty())
        return {};
    const TPrinterDevice* device = CurrentDevice();
    const TNamedIdList& papers = PaperSize().SupportedPapers();
    if (papers.empty())
        return {};
    const int byId = IndexOfId(papers, device->DefaultPaper);
    if (byId >= 0)
        return papers[byId].Name;
    const int byName = IndexOfName(papers, device->DefaultPaperName);
    return byName >= 0 ? papers[byName].Name : papers.front().Name;
}

void TSpoolerPrinter::DoSetPaperName(const std::string& name)
{
    TDevMode* mode = nullptr;
    const TNamedIdList& papers = PaperSize().SupportedPapers();
    // An unknown name leaves the current paper as it is.
    const int i = IndexOfName(papers, name);
    if (!GetCurrentDevMode(mode) || i < 0)
        return;
    // While printing, the drawn document picks the new sheet up at its next page.
    if (!Printing())
        ClearDC();
    mode->paperSize = static_cast<int16_t>(papers[i].Id);
}

// Gives sizes in pixels of the drawing resolution. The result is -1 without a printer or in raw
// mode, with rect untouched; otherwise it is 1, and rect stays all zero if the paper is not found.
int32_t TSpoolerPrinter::DoGetPaperRect(const std::string& name, TPaperRect& rect)
{
    if (Printers().Empty() || RawMode())
        return -1;
    rect = TPaperRect {};
    const TNamedIdList& papers = PaperSize().SupportedPapers();
    const int i = IndexOfName(papers, name);
    const TPrinterDevice* device = CurrentDevice();
    if (i < 0 || !device || i >= static_cast<int>(device->Papers.size()))
        return 1;
    const TSpoolPaper& paper = device->Papers[i];
    const int32_t x = GetXDPI(), y = GetYDPI();
    // A paper that is not the current one is described upright and without margins, whatever the
    // orientation set now.
    if (name != DoGetPaperName()) {
        rect.PhysicalRect = { 0, 0, ToPixels(paper.width, x), ToPixels(paper.length, y) };
        rect.WorkRect = rect.PhysicalRect;
        return 1;
    }
    if (!Landscape()) {
        const int32_t w = ToPixels(paper.width, x), h = ToPixels(paper.length, y);
        rect.PhysicalRect = { 0, 0, w, h };
        // The margins are distances from the edges, so the right and bottom ones are subtracted
        // from the sheet's size.
        rect.WorkRect = { ToPixels(paper.left, x), ToPixels(paper.top, y), w - ToPixels(paper.right, x),
            h - ToPixels(paper.bottom, y) };
    } else {
        // The sheet turned a quarter: the portrait bottom edge becomes the left edge.
        const int32_t w = ToPixels(paper.length, x), h = ToPixels(paper.width, y);
        // A paper of 21000 by 29700 with a bottom margin of 1270 becomes, at 300 dpi, a sheet of
        // 3508 by 2480 pixels whose work area starts 150 pixels from the left.
        rect.PhysicalRect = { 0, 0, w, h };
        rect.WorkRect = { ToPixels(paper.bottom, x), ToPixels(paper.left, y), w - ToPixels(paper.top, x),
            h - ToPixels(paper.right, y) };
    }
    return 1;
}

void TSpoolerPrinter::DoEnumBins(TNamedIdList& list)
{
    list.clear();
    TPrinterDevice* device = OpenForQuery();
    if (!device)
        return;
    try {
        device->Bins = m_handle->Bins();
    } catch (const SpoolError& e) {
        throw EnumError("DoEnumBins<DC_BINNAMES>", e);
    }
    device->BinIds = BinIds(device->Bins);
    list = device->BinIds;
}

std::string TSpoolerPrinter::DoGetDefaultBinName()
{
    const TNamedIdList& bins = SupportedBins();
    if (Printers().Empty())
        return {};
    const int i = IndexOfId(bins, CurrentDevice()->DefaultBin);
    return i >= 0 ? bins[i].Name : std::string();
}

std::string TSpoolerPrinter::DoGetBinName()
{
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        return {};
    const TNamedIdList& bins = SupportedBins();
    const int i = IndexOfId(bins, mode->defaultSource);
    // An empty name means that no tray is chosen: a defaultSource of 0 equals none of the ids
    // given out by BinIds.
    return i >= 0 ? bins[i].Name : std::string();
}

void TSpoolerPrinter::DoSetBinName(const std::string& name)
{
    const TNamedIdList& bins = SupportedBins();
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        throw EPrinter("DoSetBinName error : unable to get current DevMode");
    const int i = IndexOfName(bins, name);
    if (i < 0) {
        // A name that is not among the trays is left to the base class, and the device mode stays
        // unchanged.
        TPrinter::DoSetBinName(name);
        return;
    }
    ClearDC();
    mode->defaultSource = static_cast<int16_t>(bins[i].Id);
}

// ---------------------------------------------------------------------------------------------
// Copies, orientation, duplex

int32_t TSpoolerPrinter::DoGetCopies()
{
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        return 1;
    return mode->copies != 0 ? mode->copies : 1;
}

void TSpoolerPrinter::DoSetCopies(int32_t copies)
{
    TDevMode* mode = nullptr;
    // Zero and negative counts are ignored and the count before stays in force.
    if (copies <= 0 || !GetCurrentDevMode(mode))
        return;
    ClearDC();
    // The field is 16 bits wide: a larger count is held at its highest value, never wrapped.
    mode->copies = static_cast<int16_t>(std::min(copies, 32767));
}

TPrinterOrientation TSpoolerPrinter::DoGetOrientation()
{
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        return 0;
    return mode->orientation == 2 ? 1 : 0;
}

void TSpoolerPrinter::DoSetOrientation(TPrinterOrientation orientation)
{
    TDevMode* mode = nullptr;
    if (orientation < 0 || orientation > 3 || !GetCurrentDevMode(mode))
        return;
    if (!Printing())
        ClearDC();
    // The field holds two states, so the four values fold into two: 3 is stored as 2 and read back
    // as 1, while 2 is stored as 1 and read back as 0.
    mode->orientation = (orientation == 1 || orientation == 3) ? 2 : 1;
}

bool TSpoolerPrinter::Landscape()
{
    return DoGetOrientation() != 0;
}

namespace {
// Translates the stored number with regard to orientation, since turning the sheet swaps its
// binding edges: 2 is the long edge in portrait and the short edge in landscape. SetDuplex applies
// the same swap when storing. A later change of orientation alters what GetDuplex reports though
// the field stays the same.
TDuplexOption DuplexOfField(int16_t field, bool landscape)
{
    switch (field) {
    case 2:
        return landscape ? doDuplexShortEdge : doDuplexLongEdge;
    case 3:
        return landscape ? doDuplexLongEdge : doDuplexShortEdge;
    default:
        return doSimplex;
    }
}
} // namespace

TDuplexOption TSpoolerPrinter::GetDuplex()
{
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        return doSimplex;
    return DuplexOfField(mode->duplex, Landscape());
}

TDuplexOption TSpoolerPrinter::DoGetDefaultDuplex()
{
    if (Printers().Empty())
        return doSimplex;
    const TPrinterDevice* device = CurrentDevice();
    return DuplexOfField(device->DefaultDuplex, Landscape());
}

void TSpoolerPrinter::SetDuplex(TDuplexOption duplex)
{
    // The default passes through the landscape swap twice, here and in the switch below, and so
    // comes out unchanged: in landscape a default of 2 becomes the short edge and is stored as 2
    // again.
    if (duplex == doDefault)
        duplex = DoGetDefaultDuplex();
    TDevMode* mode = nullptr;
    if (!GetCurrentDevMode(mode))
        return;
    if (!Printing())
        ClearDC();
    const bool landscape = Landscape();
    switch (duplex) {
    case doDuplexLongEdge:
        mode->duplex = landscape ? 3 : 2;
        break;
    case doDuplexShortEdge:
        mode->duplex = landscape ? 2 : 3;
        break;
    default:
        mode->duplex = 1;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Documents

namespace {

// Turns a system error into EPrinter, the exception the other failures of DoBeginDoc use.
THeldFolder MakeWorkFolder()
{
    try {
        return THeldFolder::MakeUnique(kDrawnDocumentFolderPrefix);
    } catch (const std::system_error& e) {
        throw EPrinter(std::string("Cannot make a work folder for printing: ") + std::strerror(e.code().value()));
    }
}

} // namespace

void TSpoolerPrinter::DoBeginDoc()
{
    OpenSelectedPrinter();
    if (!m_handle)
        throw EPrinter("Printer handle not defined");
    // Cleared first so that a failed start cannot leave the id of an earlier job behind.
    m_jobId = 0;
    if (RawMode()) {
        const std::string dataType = RawDataType().empty() ? std::string("RAW") : RawDataType();
        try {
            m_rawDocument = m_handle->StartRawDocument(Title(), dataType);
            // A raw job has its id from the start, while a drawn document gets one when DoEndDoc
            // submits it.
            m_jobId = static_cast<int32_t>(m_rawDocument->JobId());
        } catch (const SpoolError& e) {
            // As the spooler's own raw start: no exception, the job id stays 0 and Write
            // reports failure; the reason is kept for the caller. The printer is opened again at
            // the next document.
            DebugLog(std::string("Starting a raw document failed: ") + e.what());
            SetRawStartError(e.what());
            m_rawDocument.reset();
            m_handle.reset();
        }
        return;
    }
    SetDC();
    auto doc = std::make_unique<TDrawnDocument>();
    doc->folder = MakeWorkFolder();
    doc->path = doc->folder.Path() + "/document.pdf";
    // O_EXCL makes the call fail if the name exists already, O_NOFOLLOW refuses a symbolic link,
    // and mode 0600 keeps the document to its owner. Once QFile has taken the descriptor it also
    // closes it.
    const int fd = ::open(doc->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || !doc->file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        throw EPrinter("Cannot create the document file: " + std::string(std::strerror(errno)));
    }
    doc->writer = std::make_unique<QPdfWriter>(&doc->file);
    // The writer has one resolution for both directions, so the vertical one is used and
    // StartDrawnPage scales the horizontal axis to fit.
    doc->writer->setResolution(GetYDPI());
    doc->writer->setCreator(QString());
    doc->writer->setTitle(QString::fromStdString(Title()));
    // Stored before the first page starts, because StartDrawnPage works on m_drawn.
    m_drawn = std::move(doc);
    StartDrawnPage();
}

void TSpoolerPrinter::StartDrawnPage()
{
    // The sheet of the page that starts: the current paper as it is now, so that a paper or
    // orientation change made while printing reaches this page.
    TDrawnDocument& doc = *m_drawn;
    const TPaperRect rect = PaperSize().PaperRect();
    const int32_t x = GetXDPI(), y = GetYDPI();
    // The sheet is computed back from its pixels, so the PDF page matches what is drawn: 2480
    // pixels at 300 dpi give 209.97 mm.
    const QSizeF sheetMm(double(rect.PhysicalRect.Right) * 25.4 / x, double(rect.PhysicalRect.Bottom) * 25.4 / y);
    // PhysicalRect already has width and height exchanged for landscape. The layout stays
    // Portrait, as Landscape would turn the sheet a second time.
    QPageLayout layout(QPageSize(sheetMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    layout.setMode(QPageLayout::FullPageMode);
    // Must come before begin or newPage, since a layout applies to the page started after it.
    doc.writer->setPageLayout(layout);
    if (!doc.painter.isActive()) {
        if (!doc.painter.begin(doc.writer.get()))
            throw EPrinter("Cannot start drawing the document");
        Canvas().SetHandle(&doc.painter);
    } else if (!doc.writer->newPage()) {
        throw EPrinter("Cannot start a new page");
    }
    doc.painter.resetTransform();
    // Canvas coordinates count x pixels to the inch horizontally, the writer y. With x = 600 and y
    // = 300 the factor is 0.5, and 600 canvas pixels cover one inch. The reset before it keeps the
    // factors of successive pages from multiplying.
    doc.painter.scale(double(y) / x, 1.0);
    // Comes after scale, so the offset is in canvas pixels, and the canvas origin lies at the
    // corner of the printable area.
    doc.painter.translate(rect.WorkRect.Left, rect.WorkRect.Top);
    doc.pageOpen = true;
    const int32_t sheet = doc.sheets++;
    // PDF pages go onto this sheet when the document ends, in points of the sheet as drawn here.
    Canvas().OnPdfPage = [&doc, sheet, rect, x, y](const TPdfPagePlacement& page) {
        // The handler refers to the document, so it must be removed before the document goes, as
        // DoEndDoc does. The rectangle and resolutions are copies: pages noted here keep the paper
        // of their own sheet even if a later page uses another.
        const TRect& work = rect.WorkRect;
        TPdfSheetPlacement placed;
        placed.Sheet = sheet;
        placed.Source = page.Source;
        placed.PageIndex = page.PageIndex;
        placed.Rotation = page.Rotation;
        // Position, then width and height, in points from the sheet's corner. At 300 dpi a left of
        // 300 on a work area starting at 150 gives 450 * 72 / 300 = 108.
        placed.Destination = { (page.Rect.Left + work.Left) * 72.0 / x, (page.Rect.Top + work.Top) * 72.0 / y,
            (page.Rect.Right - page.Rect.Left) * 72.0 / x, (page.Rect.Bottom - page.Rect.Top) * 72.0 / y };
        placed.Clip = { work.Left * 72.0 / x, work.Top * 72.0 / y, (work.Right - work.Left) * 72.0 / x,
            (work.Bottom - work.Top) * 72.0 / y };
        doc.pdfPages.push_back(std::move(placed));
    };
    Canvas().Refresh();
}

void TSpoolerPrinter::DoBeginPage()
{
    if (RawMode() || !m_drawn || m_drawn->pageOpen)
        return;
    StartDrawnPage();
}

void TSpoolerPrinter::DoEndPage()
{
    // Merely marks the page as ended. The next sheet is added when a page begins, so ending the
    // last page leaves no blank sheet behind it.
    if (m_drawn)
        m_drawn->pageOpen = false;
}

void TSpoolerPrinter::DoNewPage()
{
    DoEndPage();
    DoBeginPage();
}

std::string TSpoolerPrinter::CurrentMediaKey()
{
    TPaperSize& paper = PaperSize();
    const std::string name = paper.PaperName();
    // Fallback papers are not the printer's own, so their key comes from the fixed table instead
    // of the device's list.
    if (paper.DefaultPapers())
        return FallbackMediaKey(name);
    const TPrinterDevice* device = CurrentDevice();
    const int i = IndexOfName(paper.SupportedPapers(), name);
    if (!device || i < 0 || i >= static_cast<int>(device->Papers.size()))
        return {};
    return device->Papers[i].key;
}

std::string TSpoolerPrinter::CurrentBinKeyword()
{
    TDevMode* mode = nullptr;
    const TPrinterDevice* device = CurrentDevice();
    if (!GetCurrentDevMode(mode) || !device)
        return {};
    // The position in BinIds is used in Bins. With no tray chosen the keyword is empty.
    const int i = IndexOfId(device->BinIds, mode->defaultSource);
    return i >= 0 && i < static_cast<int>(device->Bins.size()) ? device->Bins[i].keyword : std::string();
}

int32_t TSpoolerPrinter::DoEndDoc(bool aborted)
{
    const int32_t result = m_jobId;
    m_jobId = 0;
    if (m_rawDocument) {
        // Moved out of the member first, so the printer counts as having no open document whatever
        // happens next. The job id is returned even for an aborted raw document or a refused end.
        std::unique_ptr<SpoolRawDocument> doc = std::move(m_rawDocument);
        if (!aborted && !doc->Finish())
            DebugLog("The spooler refused the end of raw job " + std::to_string(result));
        return result;
    }
    if (!m_drawn)
        return result;
    // Held locally from here on: if a later step throws, the document's folder and files still go
    // with it.
    std::unique_ptr<TDrawnDocument> doc = std::move(m_drawn);
    // The canvas lets go of the painter and the handler before either loses what it refers to.
    Canvas().SetHandle(nullptr);
    Canvas().OnPdfPage = nullptr;
    doc->pageOpen = false;
    doc->painter.end();
    doc->writer.reset();
    // Read once the writer is gone, when the PDF is complete, and while the file is still open. It
    // decides below whether a worker is worth its start.
    const int64_t bytes = doc->file.size();
    doc->file.close();
    // No job exists for a drawn document yet, so dropping the files is all that aborting takes.
    if (aborted)
        return 0;
    TSpoolJobOptions options;
    // The options and the title are gathered here, before Submit, so the work that may run on
    // another thread does not ask the printer object for them.
    options.media = CurrentMediaKey();
    options.mediaSource = CurrentBinKeyword();
    options.sides = SidesOf(GetDuplex());
    options.copies = JobCopies();
    options.monochrome = Monochrome;
    options.collate = Collate;
    const std::string title = Title();
    // Placing thousands of pages, handing a file of megabytes to the spooler and letting go of
    // the PDF documents take from tens of milliseconds to seconds: a thread of its own does it
    // while the GUI thread serves. Nothing else touches the PDF documents, the printer handle or
    // the printer object meanwhile: the document is still open, so whatever would, waits. A small
    // document ends here at once, sooner than a thread would start.
    const bool onWorker = doc->pdfPages.size() >= kPdfPagesPlacedInPlace || bytes >= kDrawnBytesSubmittedInPlace;
    // The serial is compared after the submission, because events are served during the wait and
    // could select another printer.
    const uint64_t selection = SelectionSerial();
    const uint32_t id = Submit(
        [&](SpoolPrinter& handle) {
            std::string submitted = doc->path;
            if (!doc->pdfPages.empty()) {
                // The placed pages go into a second file, since the drawn one is the input they
                // are combined with.
                submitted = doc->folder.Path() + "/placed.pdf";
                PlacePdfPages(doc->path, submitted, doc->pdfPages);
                // The last holds on the PDF documents may be these (their file has gone).
                doc->pdfPages.clear();
            }
            const uint32_t job = handle.SubmitDocument(title, submitted, options);
            // Removed after SubmitDocument has returned, as the file must exist while it is handed
            // over. Doing it here keeps this work on the worker as well.
            doc->folder.Remove();
            return job;
        },
        "document", onWorker);
    if (SelectionSerial() != selection)
        throw EPrinter("The printer was changed while the document was drawn");
    doc.reset();
    return static_cast<int32_t>(id);
}

// Runs submit with the open handle, here or on a worker, and returns its job id. Other runtime
// errors leave as EPrinter, so callers have one exception type to handle.
uint32_t TSpoolerPrinter::Submit(const std::function<uint32_t(SpoolPrinter&)>& submit, const char* what, bool onWorker)
{
    if (!m_handle)
        OpenSelectedPrinter();
    if (!m_handle)
        throw EPrinter("Printer handle not defined");
    SpoolPrinter& handle = *m_handle;
    uint32_t id = 0;
    try {
        // The spooler's texts are read where the call failed (libcups keeps its last error per
        // thread), and the exception brings them here.
        const auto run = [&] { id = submit(handle); };
        if (onWorker)
            RunOnWorker(run);
        else
            run();
    } catch (const EPrinter&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw EPrinter(e.what());
    }
    // The id must be above 0 and fit a signed 32-bit number, because DoEndDoc returns it as
    // int32_t.
    if (id == 0 || id > 0x7FFFFFFFu)
        throw EPrinter(std::string("The spooler gave no job id for the ") + what);
    return id;
}

void TSpoolerPrinter::DoAbort()
{
    // A drawn document needs nothing here: it has not reached the spooler, and DoEndDoc discards
    // it when told of the abort.
    if (m_rawDocument)
        m_rawDocument->Abort();
}

bool TSpoolerPrinter::Write(const void* buffer, int32_t count, int32_t& written)
{
    written = 0;
    if (!RawMode())
        throw EPrinter("Printer is not in Raw Mode");
    // A negative count is refused before the cast below, which would turn -1 into an enormous
    // size. No raw document is open after a refused start either, and false tells the caller so.
    if (!m_rawDocument || count < 0)
        return false;
    if (!m_rawDocument->Write(buffer, static_cast<std::size_t>(count)))
        return false;
    // The count is reported whole or not at all: after a failure written stays 0.
    written = count;
    return true;
}

int32_t TSpoolerPrinter::JobCopies()
{
    int32_t copies = Copies();
    // A limit of 0 or less means that none is known and leaves the count alone. With a limit of 1,
    // five copies become one.
    if (const TPrinterDevice* device = CurrentDevice(); device && device->Defaults.maxCopies > 0)
        copies = std::min(copies, device->Defaults.maxCopies);
    return copies;
}

uint32_t TSpoolerPrinter::DoPrintFile(const std::string& path, const std::string& title)
{
    TSpoolJobOptions options;
    options.copies = JobCopies();
    // One job for every copy: each comes out whole, as separate prints of the file would.
    options.collate = true;
    return Submit([&](SpoolPrinter& handle) { return handle.SubmitFile(title, path, options); }, "file");
}

// ---------------------------------------------------------------------------------------------
// Jobs of other programs

uint32_t TSpoolerPrinter::DoFindActiveJob(const std::string& titlePart, int64_t since)
{
    // Returns the highest id among active jobs created at or after since whose title contains
    // titlePart, without regard to ASCII case. 0 means that none matched, and an empty titlePart
    // matches every title.
    std::vector<TSpoolJobInfo> jobs;
    try {
        jobs = m_spooler.ActiveJobs();
    } catch (const SpoolError& e) {
        throw EPrinter(e.what());
    }
    const std::string part = LowerAscii(titlePart);
    uint32_t newest = 0;
    for (const TSpoolJobInfo& job : jobs)
        if (job.id > newest && job.creationTime >= since && LowerAscii(job.title).find(part) != std::string::npos)
            newest = job.id;
    return newest;
}

} // namespace pb
