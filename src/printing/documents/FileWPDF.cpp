#include "printing/documents/FileWPDF.h"

#include "core/AppUtils.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"
#include "printing/printer/PrinterTurns.h"
#include "printing/printer/WorkerWait.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace pb {

TFileWPDF::TFileWPDF(std::string path, TPrinter& printer, TJobFilePDFInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
{
    try {
        // Reading the page tree of thousands of pages takes a while: a thread of its own does it
        // for a large file while the GUI thread serves, with the printer object held for this job.
        const std::string password = info.GetPassword();
        const auto open = [&] {
            m_source = std::make_shared<const TPdfSource>(FilePath, password, info.Annotations, info.PdfPages.get());
        };
        std::error_code unknown;
        const std::uintmax_t bytes = std::filesystem::file_size(FilePath, unknown);
        if (!unknown && bytes <= static_cast<std::uintmax_t>(kPdfBytesOpenedInPlace)) {
            open();
        } else {
            const TPrinterHold hold(printer);
            RunOnWorker(open);
        }
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Could not open the PDF file \"" + info.FileName + "\": " + e.what());
    }
}

TFileWPDF::~TFileWPDF()
{
    // Letting go of the page tree of thousands of pages takes over a hundred milliseconds: a
    // thread of its own does it while the GUI thread serves, with the printer object held for
    // this job (whatever waits for it starts afterwards). Nothing else holds the document then.
    if (m_source && m_source.use_count() == 1 && m_source->PageCount() >= kPdfPagesReleasedInPlace) {
        try {
            const TPrinterHold hold(Printer);
            RunOnWorker([this] { m_source.reset(); });
        } catch (const std::exception&) {
            // No thread could start: the document goes below, here.
        }
    }
    m_source.reset();
}

int32_t TFileWPDF::GetPageCount()
{
    return m_source ? m_source->PageCount() : 0;
}

uint32_t TFileWPDF::PrintPages(const std::vector<std::string>& pages)
{
    const bool custom = HasCustomPaperSize();
    if (custom)
        CustomPaperSize->ConvertTo(TCustomPaperSize::Inches);
    const double xdpi = Printer.XDPI(), ydpi = Printer.YDPI();
    const TPixelSize paper = custom ? CustomPaperPixels(*CustomPaperSize, xdpi, ydpi) : TPixelSize();
    const auto placementOf = [&](int32_t index) {
        double widthPt = 0, heightPt = 0;
        m_source->PageSize(index, widthPt, heightPt);
        int32_t rotation = m_info.Rotation;
        if (m_info.AutoRotate && m_info.Rotation == 0)
            rotation = widthPt > heightPt ? 3 : 0;
        const bool turned = rotation == 1 || rotation == 3;
        const double pw = xdpi * (widthPt / 72.0), ph = ydpi * (heightPt / 72.0);
        TBoxPlacementInput in;
        in.BoxWidth = turned ? ph : pw;
        in.BoxHeight = turned ? pw : ph;
        CheckBoxSize(in.BoxWidth, in.BoxHeight, "page " + std::to_string(index + 1) + " of the PDF file");
        SetPlacementArea(in, custom ? &paper : nullptr, Printer.PageWidth(), Printer.PageHeight());
        in.Fit = m_info.Sizing == 1;
        in.AutoCenter = m_info.AutoCenter;
        TBoxPlacement place = PlaceBox(in);
        const bool exact = place.Width == in.AvailWidth && place.Height == in.AvailHeight;
        if (!in.Fit && (exact || (FromSheetCorner && !custom))) {
            // A page exactly as large as the printable area is drawn from the sheet's corner.
            const TRect work = Printer.PaperSize().PaperRect().WorkRect;
            place.X -= work.Left;
            place.Y -= work.Top;
        }
        return TPdfPagePlacement { m_source, index, { place.X, place.Y, place.X + place.Width, place.Y + place.Height },
            rotation };
    };
    // The pages are measured before the document begins, up to the first entry that names no
    // page: one without a size, or too large to place, fails the file with nothing drawn.
    std::vector<TPdfPagePlacement> placements;
    // Thousands of pages take a while to measure: the GUI thread is served meanwhile, with the
    // printer object held for this job.
    const TPrinterHold hold(Printer);
    for (const std::string& entry : pages) {
        ServeTurn(Printer);
        const std::optional<int> n = ParseDecimal(entry);
        if (!n || *n < 1 || *n > GetPageCount())
            break;
        placements.push_back(placementOf(*n - 1));
    }
    // Grey scale is a job option: it can only be chosen for a document begun here, and it is
    // taken back when that document has ended.
    TScopedJobOption monochrome(Printer.Monochrome);
    const auto chooseMonochrome = [&] {
        if (m_info.Grayscale)
            monochrome.Set();
    };
    return DrawInDocument(
        Printer, !pages.empty(),
        [&] {
            for (std::size_t i = 0; i < pages.size(); ++i) {
                if (i == placements.size()) {
                    // The pages before it are drawn; an entry that is no number raises as such.
                    PageEntryNumber(pages[i]);
                    throw std::runtime_error("The PDF file has no page " + pages[i] + ".");
                }
                Printer.Canvas().DrawPdfPage(placements[i]);
                if (i + 1 < pages.size())
                    Printer.NewPage();
            }
        },
        chooseMonochrome);
}

} // namespace pb
