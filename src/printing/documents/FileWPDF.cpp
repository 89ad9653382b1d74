#include "printing/documents/FileWPDF.h"

#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"

#include <stdexcept>

namespace pb {

TFileWPDF::TFileWPDF(std::string path, TPrinter& printer, TJobFilePDFInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
{
    try {
        m_source = std::make_shared<const TPdfSource>(FilePath, info.GetPassword(), info.Annotations);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Could not open the PDF file \"" + info.FileName + "\": " + e.what());
    }
}

TFileWPDF::~TFileWPDF() = default;

int32_t TFileWPDF::GetPageCount()
{
    return m_source ? m_source->PageCount() : 0;
}

uint32_t TFileWPDF::PrintPages(const std::vector<std::string>& pages)
{
    const bool custom = HasCustomPaperSize();
    if (custom)
        CustomPaperSize->ConvertTo(TCustomPaperSize::Inches);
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
                const int32_t n = PageEntryNumber(pages[i]);
                if (n < 1 || n > GetPageCount())
                    throw std::runtime_error("The PDF file has no page " + pages[i] + ".");
                double widthPt = 0, heightPt = 0;
                m_source->PageSize(n - 1, widthPt, heightPt);
                int32_t rotation = m_info.Rotation;
                if (m_info.AutoRotate && m_info.Rotation == 0)
                    rotation = widthPt > heightPt ? 3 : 0;
                const bool turned = rotation == 1 || rotation == 3;
                const double xdpi = Printer.XDPI(), ydpi = Printer.YDPI();
                const double pw = xdpi * (widthPt / 72.0), ph = ydpi * (heightPt / 72.0);
                TBoxPlacementInput in;
                in.BoxWidth = turned ? ph : pw;
                in.BoxHeight = turned ? pw : ph;
                in.CustomPaper = custom;
                in.AvailWidth = custom ? xdpi * CustomPaperSize->Width : Printer.PageWidth();
                in.AvailHeight = custom ? ydpi * CustomPaperSize->Height : Printer.PageHeight();
                in.PageWidth = Printer.PageWidth();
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
                Printer.Canvas().DrawPdfPage(
                    { m_source, n - 1, { place.X, place.Y, place.X + place.Width, place.Y + place.Height }, rotation });
                if (i + 1 < pages.size())
                    Printer.NewPage();
            }
        },
        chooseMonochrome);
}

} // namespace pb
