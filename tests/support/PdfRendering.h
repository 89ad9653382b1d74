#pragma once

// Judging spooled PDF documents with poppler's tools: a page's text (pdftotext), a page rendered
// to a picture (pdftoppm), the page count (pdfinfo), and where a colour lies on a rendered page.

#include "platform/linux/Process.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <functional>
#include <string>

namespace pb::test {

/// The bounding box of the pixels of picture for which ofTheColour holds (QRect's inclusive right
/// and bottom); empty when none.
inline QRect ColourBox(const QImage& picture, const std::function<bool(QRgb)>& ofTheColour)
{
    // One conversion, then rows read directly: a sheet has millions of pixels.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (ofTheColour(row[x])) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

/// The bounding box of the red pixels of image; empty when none.
inline QRect RedBox(const QImage& image)
{
    return ColourBox(image, [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; });
}

/// Page (1 = first) of the PDF at pdf rendered at dpi, written beside prefix; a null image when
/// pdftoppm fails.
inline QImage RenderPdfPage(const std::string& pdf, int page, int dpi, const std::string& prefix)
{
    const std::string n = std::to_string(page);
    const TProcessResult r
        = RunProcess({ "pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile", "-png", pdf, prefix });
    if (r.exitStatus != 0)
        return {};
    return QImage(QString::fromStdString(prefix + ".png"));
}

/// The text of page (1 = first) of the PDF at pdf, as pdftotext reads it.
inline std::string PdfPageText(const std::string& pdf, int page)
{
    const std::string n = std::to_string(page);
    return RunProcess({ "pdftotext", "-f", n, "-l", n, pdf, "-" }).output;
}

/// The number of pages of the PDF at pdf (pdfinfo); -1 when it cannot be read.
inline int PdfPageCount(const std::string& pdf)
{
    const TProcessResult r = RunProcess({ "pdfinfo", pdf });
    const std::size_t at = r.output.find("Pages:");
    if (r.exitStatus != 0 || at == std::string::npos)
        return -1;
    return std::stoi(r.output.substr(at + 6));
}

} // namespace pb::test
