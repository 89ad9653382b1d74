#pragma once

// PDF fixtures written at test time: pages of given sizes (points) with a text and a solid red
// rectangle on each, drawn by Qt; copies with other page boxes and turns, an encrypted copy and a
// copy with annotations, made with qpdf.

#include <QColor>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pb::test {

struct TPdfPageSpec {
    double width, height; ///< points
};

/// Writes a PDF whose page i has size pages[i] and carries the text "<text> <i+1>" and a red
/// rectangle covering the page's left half above its middle: (0, 0)-(w/2, h/2) from the top left.
/// Needs a QGuiApplication.
inline void WriteTestPdf(
    const std::string& path, const std::vector<TPdfPageSpec>& pages, const std::string& text = "Sample page")
{
    QPdfWriter writer(QString::fromStdString(path));
    writer.setResolution(72);
    QPainter painter;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPageLayout layout(
            QPageSize(QSizeF(pages[i].width, pages[i].height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        layout.setMode(QPageLayout::FullPageMode);
        writer.setPageLayout(layout);
        if (i == 0) {
            if (!painter.begin(&writer))
                throw std::runtime_error("cannot write " + path);
        } else {
            writer.newPage();
        }
        painter.fillRect(QRectF(0, 0, pages[i].width / 2, pages[i].height / 2), QColor(255, 0, 0));
        painter.setPen(Qt::black);
        painter.setFont(QFont("Liberation Sans", 12));
        painter.drawText(QPointF(20, pages[i].height - 40), QString::fromStdString(text + " " + std::to_string(i + 1)));
    }
    painter.end();
}

/// Writes a PDF of count blank letter-size pages that share one content stream, made with qpdf
/// (fast for thousands of pages). pageTreeCount, when not negative, is the page count the page
/// tree claims instead of the true one.
inline void WriteBlankPdf(const std::string& path, int count, long long pageTreeCount = -1)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, "");
    QPDFObjectHandle page
        = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper document(pdf);
    for (int i = 0; i < count; ++i)
        document.addPage(QPDFPageObjectHelper(i == 0 ? page : pdf.makeIndirectObject(page.shallowCopy())), false);
    if (pageTreeCount >= 0)
        pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(pageTreeCount));
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

/// Writes a PDF of count letter-size pages, each with a content stream of its own of about
/// bytesPerPage bytes that shows nothing (comment lines of pseudo-random letters), stored
/// uncompressed: a large file of a few pages, quickly written.
inline void WriteHeavyPdf(const std::string& path, int count, std::size_t bytesPerPage)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        std::string content;
        content.reserve(bytesPerPage + 100);
        while (content.size() < bytesPerPage) {
            content += '%';
            for (int c = 0; c < 99; ++c) {
                state = state * 1103515245u + 12345u;
                content += static_cast<char>('a' + (state >> 16) % 26);
            }
            content += '\n';
        }
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        document.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.setCompressStreams(false);
    writer.write();
}

/// The boxes and the turn given to every page of a PDF, in points from the page's bottom left. A
/// media box left at 0 0 0 0 keeps the page's own; a crop or trim box left so is taken away.
struct TPdfPageBoxes {
    QPDFObjectHandle::Rectangle media, crop, trim;
    int rotate = 0; ///< /Rotate, degrees clockwise; 0 leaves none
};

/// Writes a copy of the PDF at in to out whose page index (0 = first; every page when -1) has the
/// boxes and turn of boxes.
inline void SetPageBoxes(const std::string& in, const std::string& out, const TPdfPageBoxes& boxes, int index = -1)
{
    const auto empty
        = [](const QPDFObjectHandle::Rectangle& r) { return r.llx == 0 && r.lly == 0 && r.urx == 0 && r.ury == 0; };
    QPDF pdf;
    pdf.processFile(in.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        if (index >= 0 && i != index)
            continue;
        QPDFObjectHandle dict = pages[static_cast<std::size_t>(i)].getObjectHandle();
        const std::pair<const char*, const QPDFObjectHandle::Rectangle*> keyed[]
            = { { "/MediaBox", &boxes.media }, { "/CropBox", &boxes.crop }, { "/TrimBox", &boxes.trim } };
        for (const auto& [key, box] : keyed) {
            if (!empty(*box))
                dict.replaceKey(key, QPDFObjectHandle::newArray(*box));
            else if (std::string(key) != "/MediaBox")
                dict.removeKey(key);
        }
        if (boxes.rotate != 0)
            dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(boxes.rotate));
    }
    QPDFWriter writer(pdf, out.c_str());
    writer.write();
}

/// Writes an AES-256 encrypted copy of the PDF at in to out, opened with userPassword.
inline void EncryptPdf(const std::string& in, const std::string& out, const std::string& userPassword)
{
    QPDF pdf;
    pdf.processFile(in.c_str());
    QPDFWriter writer(pdf, out.c_str());
    writer.setR6EncryptionParameters(
        userPassword.c_str(), "owner-secret", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
}

/// An annotation that fills its rectangle (points, from the page's bottom left) with one colour.
struct TPdfAnnotationSpec {
    double left, bottom, right, top;
    double red, green, blue; ///< 0 to 1
    bool print; ///< the annotation's print flag (bit 3 of /F)
};

/// Writes a copy of the PDF at in to out whose first page carries the annotations: each a Square
/// annotation whose normal appearance (/AP /N) fills its rectangle with its colour; only those with
/// print set have the print flag.
inline void AddFilledAnnotations(
    const std::string& in, const std::string& out, const std::vector<TPdfAnnotationSpec>& annotations)
{
    QPDF pdf;
    pdf.processFile(in.c_str());
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    for (const TPdfAnnotationSpec& a : annotations) {
        const double w = a.right - a.left, h = a.top - a.bottom;
        char fill[160];
        std::snprintf(fill, sizeof fill, "%.3f %.3f %.3f rg 0 0 %.3f %.3f re f\n", a.red, a.green, a.blue, w, h);
        QPDFObjectHandle appearance = QPDFObjectHandle::newStream(&pdf, fill);
        appearance.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        appearance.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
        QPDFObjectHandle annotation = QPDFObjectHandle::newDictionary();
        annotation.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        annotation.replaceKey("/Subtype", QPDFObjectHandle::newName("/Square"));
        annotation.replaceKey(
            "/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(a.left, a.bottom, a.right, a.top)));
        annotation.replaceKey("/F", QPDFObjectHandle::newInteger(a.print ? 4 : 0));
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/N", appearance);
        annotation.replaceKey("/AP", states);
        annotation.replaceKey("/P", page);
        list.appendItem(pdf.makeIndirectObject(annotation));
    }
    page.replaceKey("/Annots", list);
    QPDFWriter writer(pdf, out.c_str());
    writer.write();
}

} // namespace pb::test
