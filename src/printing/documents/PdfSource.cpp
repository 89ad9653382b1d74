#include "printing/documents/PdfSource.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace pb {

struct TPdfSource::TImpl {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
};

namespace {

using TBox = QPDFObjectHandle::Rectangle;

TBox Normalised(const TBox& r)
{
    return TBox(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury));
}

/// What the page shows, in its own user space: the crop box (the media box when it has none),
/// cut to the media box. Empty boxes come out 0 wide or high.
TBox VisibleBox(QPDFPageObjectHelper& page)
{
    const TBox media = Normalised(page.getMediaBox().getArrayAsRectangle());
    const TBox crop = Normalised(page.getCropBox().getArrayAsRectangle());
    const double llx = std::max(media.llx, crop.llx), lly = std::max(media.lly, crop.lly);
    return TBox(llx, lly, std::max(llx, std::min(media.urx, crop.urx)), std::max(lly, std::min(media.ury, crop.ury)));
}

/// The rectangle that the page's visible box covers once turned and scaled by its /Rotate and
/// /UserUnit, in the output space of its form XObject (PageForm).
TBox ShownBox(QPDFPageObjectHelper& page)
{
    return QPDFMatrix(page.getMatrixForTransformations()).transformRectangle(VisibleBox(page));
}

/// A form XObject that draws the page cut to its visible box (libqpdf's own form is cut to the
/// trim box), turned and scaled by the matrix that ShownBox uses.
QPDFObjectHandle PageForm(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle form = page.getFormXObjectForPage(false);
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(VisibleBox(page)));
    form.getDict().replaceKey("/Matrix", QPDFObjectHandle::newArray(page.getMatrixForTransformations()));
    return form;
}

/// A number of a content stream; throws for one that is not finite, which no content may carry.
std::string Number(double value)
{
    char text[64];
    const int length = std::isfinite(value) ? std::snprintf(text, sizeof text, "%.6f", value) : -1;
    if (length < 0 || length >= static_cast<int>(sizeof text))
        throw std::runtime_error("a PDF page is placed out of range");
    return text;
}

/// A document of too many pages; told as it is, not as a damaged file.
struct TTooManyPages : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void CheckPageCount(long long count, const TPdfPageBudget* budget)
{
    if (count > kMaxPdfPages)
        throw TTooManyPages("it has " + std::to_string(count) + " pages, more than the " + std::to_string(kMaxPdfPages)
            + " a document may have");
    if (budget && count > budget->Left)
        throw TTooManyPages("it has " + std::to_string(count) + " pages, more than the " + std::to_string(budget->Left)
            + " left of the " + std::to_string(kMaxPdfPages) + " that the PDF documents of a job may have");
}

} // namespace

TPdfSource::TPdfSource(const std::string& path, const std::string& password, bool annotations, TPdfPageBudget* budget)
    : m(std::make_unique<TImpl>())
{
    try {
        m->pdf.setSuppressWarnings(true);
        m->pdf.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        // The page tree says how many pages it holds before any of them is read; the pages found
        // are counted again, for a tree whose count is wrong.
        if (QPDFObjectHandle count = m->pdf.getRoot().getKey("/Pages").getKey("/Count"); count.isInteger())
            CheckPageCount(count.getIntValue(), budget);
        QPDFPageDocumentHelper document(m->pdf);
        if (annotations)
            document.flattenAnnotations(an_print);
        m->pages = document.getAllPages();
        CheckPageCount(static_cast<long long>(m->pages.size()), budget);
        if (budget)
            budget->Left -= static_cast<int32_t>(m->pages.size());
    } catch (const TTooManyPages& e) {
        throw std::runtime_error(e.what());
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw std::runtime_error("the password is wrong");
        throw std::runtime_error("the file is damaged or not a PDF (" + e.getMessageDetail() + ")");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the file is damaged or not a PDF (") + e.what() + ")");
    }
}

TPdfSource::~TPdfSource() = default;

int32_t TPdfSource::PageCount() const
{
    return static_cast<int32_t>(m->pages.size());
}

void TPdfSource::PageSize(int32_t index, double& width, double& height) const
{
    QPDFPageObjectHelper page = m->pages.at(static_cast<std::size_t>(index));
    const TBox r = ShownBox(page);
    width = r.urx - r.llx;
    height = r.ury - r.lly;
}

void PlacePdfPages(
    const std::string& path, const std::string& outPath, const std::vector<TPdfSheetPlacement>& placements)
{
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.processFile(path.c_str());
        std::vector<QPDFPageObjectHelper> sheets = QPDFPageDocumentHelper(out).getAllPages();
        int serial = 0;
        for (const TPdfSheetPlacement& p : placements) {
            if (p.Sheet < 0 || static_cast<std::size_t>(p.Sheet) >= sheets.size() || !p.Source || p.PageIndex < 0
                || p.PageIndex >= p.Source->PageCount())
                throw std::runtime_error("a PDF page has no place to go");
            QPDFPageObjectHelper& sheet = sheets[static_cast<std::size_t>(p.Sheet)];
            QPDFPageObjectHelper source = p.Source->m->pages[static_cast<std::size_t>(p.PageIndex)];
            const TBox shown = ShownBox(source);
            if (!(shown.urx - shown.llx > 0 && shown.ury - shown.lly > 0))
                throw std::runtime_error("a PDF page has no size");
            QPDFObjectHandle placed = out.copyForeignObject(PageForm(source));

            QPDFObjectHandle resources = sheet.getAttribute("/Resources", true);
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                sheet.getObjectHandle().replaceKey("/Resources", resources);
            }
            if (!resources.getKey("/XObject").isDictionary())
                resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            std::string name;
            do
                name = "/PbPage" + std::to_string(serial++);
            while (resources.getKey("/XObject").hasKey(name));
            resources.getKey("/XObject").replaceKey(name, placed);

            // Sheet coordinates: y grows upwards from the bottom of the media box.
            const double sheetTop = sheet.getMediaBox().getArrayAsRectangle().ury;
            const double dx = p.Destination.Left, dw = p.Destination.Width, dh = p.Destination.Height;
            const double dy = sheetTop - p.Destination.Top - dh;
            const double rw = shown.urx - shown.llx, rh = shown.ury - shown.lly;
            const double x0 = shown.llx, y0 = shown.lly;
            const bool turned = p.Rotation == 1 || p.Rotation == 3;
            const double sx = dw / (turned ? rh : rw), sy = dh / (turned ? rw : rh);
            // The page's box, turned clockwise by quarter turns, onto the destination rectangle.
            double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
            switch (p.Rotation) {
            case 1:
                c = sx;
                e = dx - sx * y0;
                b = -sy;
                f = dy + sy * (rw + x0);
                break;
            case 2:
                a = -sx;
                e = dx + sx * (rw + x0);
                d = -sy;
                f = dy + sy * (rh + y0);
                break;
            case 3:
                c = -sx;
                e = dx + sx * (rh + y0);
                b = sy;
                f = dy - sy * x0;
                break;
            default:
                a = sx;
                e = dx - sx * x0;
                d = sy;
                f = dy - sy * y0;
                break;
            }
            const double clipBottom = sheetTop - p.Clip.Top - p.Clip.Height;
            const std::string content = "q " + Number(p.Clip.Left) + " " + Number(clipBottom) + " "
                + Number(p.Clip.Width) + " " + Number(p.Clip.Height) + " re W n " + Number(a) + " " + Number(b) + " "
                + Number(c) + " " + Number(d) + " " + Number(e) + " " + Number(f) + " cm " + name + " Do Q\n";
            // What the sheet drew already keeps its own graphics state.
            sheet.addPageContents(QPDFObjectHandle::newStream(&out, "q\n"), true);
            sheet.addPageContents(QPDFObjectHandle::newStream(&out, "Q\n" + content), false);
        }
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (!file) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("Cannot create the placed document: " + std::string(std::strerror(errno)));
        }
        QPDFWriter writer(out);
        writer.setOutputFile(outPath.c_str(), file, true);
        writer.write();
    } catch (const QPDFExc& e) {
        throw std::runtime_error("Cannot place the PDF pages: " + e.getMessageDetail());
    } catch (const std::logic_error& e) {
        throw std::runtime_error(std::string("Cannot place the PDF pages: ") + e.what());
    }
}

} // namespace pb
