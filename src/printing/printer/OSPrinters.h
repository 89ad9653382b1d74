#pragma once

// The spooler backend of the printer object: TSpoolerPrinter implements TPrinter's hooks over a
// SpoolApi (CUPS in the program, the fake in unit tests). It keeps one record per printer with
// the printer's working device mode, opens the selected printer, streams raw documents to the
// spooler and draws drawn documents with QPainter into a PDF that is submitted as one job when
// the document ends.
//
// Thread: the GUI thread, like the printer object; the end of a large drawn document (its placing
// and its hand-over through the printer's handle) runs on a worker while the GUI thread waits for
// it and serves. Drawn documents need a QGuiApplication (fonts).
// Errors: EPrinter; the spooler's texts are passed on inside the fixed texts.

#include "platform/SpoolApi.h"
#include "printing/info/PrinterSnapshot.h" // StripUriUserInfo
#include "printing/printer/AppPrinters.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// Up to how large a written drawn document is handed to the spooler on the calling thread: a
/// larger one goes from a thread of its own while the GUI thread serves (a megabyte takes about a
/// millisecond to hand over, a thread about as long to start).
inline constexpr int64_t kDrawnBytesSubmittedInPlace = 1 << 20;

/// The device mode: the settings a document is printed with.
struct TDevMode {
    std::string deviceName; ///< at most 31 characters
    std::string formName; ///< paper name, at most 31 characters
    int16_t paperSize = 0; ///< paper id
    int16_t defaultSource = 0; ///< tray id
    int16_t copies = 1;
    int16_t orientation = 1; ///< 1 portrait, 2 landscape
    int16_t duplex = 1; ///< 1 simplex, 2 vertical (long edge in portrait), 3 horizontal
};

/// The backend's record of one printer.
class TPrinterDevice : public TPrinterRecord {
public:
    std::string Name;
    std::string Driver;
    std::string Device; ///< at most 31 characters
    std::string Port; ///< never with a user or password part
    std::string DefaultPaperName; ///< at most 31 characters
    int16_t DefaultPaper = 0;
    int16_t DefaultBin = 0;
    int16_t DefaultDuplex = 0;
    std::optional<TDevMode> DevMode; ///< the working device mode; none until first opened
    int32_t DevModeSize = 0;

    /// What the driver reported at the last opening, and the ids given to its papers and trays.
    TSpoolDefaults Defaults;
    std::vector<TSpoolPaper> Papers;
    TNamedIdList PaperIds;
    std::vector<TSpoolBin> Bins;
    TNamedIdList BinIds;
};

/// The paper id of a paper name (the spooler's table where it knows the name), else 256 + index.
int16_t PaperIdFor(const std::string& name, int index);
/// The tray id of a tray keyword, else 256 + index.
int16_t BinIdFor(const std::string& keyword, int index);

/// The printer object over a spooler. The highest drawing resolution is 600 dpi.
class TSpoolerPrinter : public TPrinter {
public:
    static constexpr int32_t MaxDrawingDpi = 600;
    static constexpr int32_t FallbackDpi = 300;
    /// The drawing resolution of a printer whose driver reports dpi (0 or less: none).
    static int32_t DrawingDpi(int32_t dpi) { return dpi <= 0 ? FallbackDpi : std::min(dpi, MaxDrawingDpi); }

    /// spooler must outlive the object.
    explicit TSpoolerPrinter(SpoolApi& spooler);
    ~TSpoolerPrinter() override;

    bool Write(const void* buffer, int32_t count, int32_t& written) override;
    std::string DoGetDefaultPaperName() override;
    TDuplexOption GetDuplex() override;
    void SetDuplex(TDuplexOption duplex) override;
    bool GetCanRenderCopies() override;
    bool GetCanDuplex() override;

    /// The working device mode of the selected printer; false when there is none.
    bool GetCurrentDevMode(TDevMode*& devMode);
    /// The record of the selected printer; null when the list is empty.
    TPrinterDevice* CurrentDevice();
    /// The name of the spooler's default printer.
    std::string DefaultPrinterName();
    /// Whether a printer is open (the counterpart of a printer handle).
    bool HasHandle() const { return m_handle != nullptr; }

protected:
    void DoBeginDoc() override;
    bool HandlesNewPage() const override { return true; }
    void DoNewPage() override;
    void DoBeginPage() override;
    void DoEndPage() override;
    int32_t DoEndDoc(bool aborted) override;
    void DoAbort() override;
    void DoResetPrintersList() override;
    void DoEnumPrinters(TPrinterList& list) override;
    void DoEnumPapers(TNamedIdList& list) override;
    void DoEnumBins(TNamedIdList& list) override;
    int32_t DoSetPrinter(const std::string& name) override;
    void DoResetSettings() override;
    int32_t DoGetCopies() override;
    void DoSetCopies(int32_t copies) override;
    TPrinterOrientation DoGetOrientation() override;
    void DoSetOrientation(TPrinterOrientation orientation) override;
    std::string DoGetPaperName() override;
    void DoSetPaperName(const std::string& name) override;
    std::string DoGetDefaultBinName() override;
    std::string DoGetBinName() override;
    TDuplexOption DoGetDefaultDuplex() override;
    void DoSetBinName(const std::string& name) override;
    int32_t DoGetPaperRect(const std::string& name, TPaperRect& rect) override;
    void DoDestroy() override;
    int32_t GetXDPI() override;
    int32_t GetYDPI() override;
    void RawModeChanging() override;
    void PrinterSelected() override;
    uint32_t DoFindActiveJob(const std::string& titlePart, int64_t since) override;
    uint32_t DoPrintFile(const std::string& path, const std::string& title) override;

private:
    struct TDrawnDocument;

    bool UpdateDevMode(int index);
    /// The working settings a printer starts with: its defaults as its last opening read them.
    static TDevMode DefaultDevMode(const TPrinterDevice& device);
    void OpenSelectedPrinter();
    /// The selected printer's record with its printer open; null without printers. Throws
    /// EPrinter "Printer handle not defined" when it cannot be opened.
    TPrinterDevice* OpenForQuery();
    void SetDC();
    void ClearDC();
    int32_t Resolution(bool vertical);
    bool Landscape();
    std::string CurrentMediaKey();
    std::string CurrentBinKeyword();
    void StartDrawnPage();
    /// Copies() held at the selected printer's highest number of copies.
    int32_t JobCopies();
    /// Runs submit on the selected printer (opened again when its handle was lost), on a thread
    /// of its own while the GUI thread serves when onWorker is set; its job id. Throws EPrinter
    /// with the spooler's text (or another failure's), or when the spooler gave no id for what.
    uint32_t Submit(const std::function<uint32_t(SpoolPrinter&)>& submit, const char* what, bool onWorker = false);

    SpoolApi& m_spooler;
    std::unique_ptr<SpoolPrinter> m_handle;
    bool m_hasDC = false;
    int32_t m_jobId = 0;
    std::string m_lastError;
    std::unique_ptr<SpoolRawDocument> m_rawDocument;
    std::unique_ptr<TDrawnDocument> m_drawn;
};

} // namespace pb
