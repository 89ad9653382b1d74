#include "printing/documents/FileImage.h"

#include "printing/documents/FreeImageBitmap.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace pb {

namespace {

/// The number after key in name: digits with at most one "."; 0 when key is absent or no digit
/// or dot follows it.
double NumberAfter(const std::string& name, const std::string& key)
{
    const std::size_t at = name.find(key);
    if (at == std::string::npos)
        return 0;
    std::string text;
    bool dot = false;
    for (std::size_t i = at + key.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.' && !dot)
            dot = true;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        text += c;
    }
    if (text.empty())
        return 0;
    if (text == ".")
        throw std::invalid_argument("'" + key + ".' in the file name is not followed by a number");
    // from_chars reads "." as the decimal point whatever the locale.
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

TImageNameOptions ReadImageNameOptions(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    TImageNameOptions o;
    o.Width = NumberAfter(name, "PW=");
    o.Height = NumberAfter(name, "PH=");
    o.X = NumberAfter(name, "PX=");
    o.Y = NumberAfter(name, "PY=");
    if (const std::size_t at = name.find("PO="); at != std::string::npos && at + 3 < name.size())
        o.Orientation = name[at + 3];
    return o;
}

uint32_t TFileImage::PrintAll()
{
    const FREE_IMAGE_FORMAT format = FreeImageFormatOf(FilePath);
    TFreeImageBitmap bitmap;
    if (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format))
        bitmap = LoadBoundedPicture(format, FilePath, "Could not load image file.");
    if (!bitmap)
        throw std::runtime_error("Could not load image file.");
    const TImageNameOptions options = ReadImageNameOptions(FilePath);
    const QImage image = ToQImage(bitmap.get());
    if (image.isNull())
        throw std::runtime_error("Could not load image file.");
    const double imageDpiX = HorizontalDpi(bitmap.get()), imageDpiY = VerticalDpi(bitmap.get());
    const int64_t imageWidth = FreeImage_GetWidth(bitmap.get()), imageHeight = FreeImage_GetHeight(bitmap.get());
    bitmap.reset();

    Printer.SetRawMode(false);
    if (options.Orientation == 'L')
        Printer.SetOrientation(1);
    else if (options.Orientation == 'P')
        Printer.SetOrientation(0);
    // The rectangle is worked out before the document begins: a size or position out of range
    // fails the file with nothing drawn.
    const double xdpi = Printer.XDPI(), ydpi = Printer.YDPI();
    int32_t x = CheckedPixels(options.X * xdpi, "PX= in the file name");
    const int32_t y = CheckedPixels(options.Y * ydpi, "PY= in the file name");
    const int32_t w = CheckedPixels(options.Width * xdpi, "PW= in the file name");
    const int32_t h = CheckedPixels(options.Height * ydpi, "PH= in the file name");
    const bool custom = HasCustomPaperSize();
    TPixelSize paper;
    if (custom) {
        CustomPaperSize->ConvertTo(TCustomPaperSize::Inches);
        paper = CustomPaperPixels(*CustomPaperSize, xdpi, ydpi);
        x += Nearest((Printer.PageWidth() - paper.Width) * 0.5);
    }
    TRect rect;
    if (w > 0 && h > 0) {
        rect = { x, y, x + w, y + h };
    } else {
        const double iw = std::nearbyint(double(imageWidth) * xdpi / imageDpiX);
        const double ih = std::nearbyint(double(imageHeight) * ydpi / imageDpiY);
        CheckBoxSize(iw, ih, "the picture");
        double areaW = 0, areaH = 0;
        if (custom) {
            areaW = Nearest(paper.Width);
            areaH = Nearest(paper.Height);
        } else {
            x = 0;
            areaW = Printer.PageWidth();
            areaH = Printer.PageHeight();
        }
        const double scale = std::min(areaW / iw, areaH / ih);
        rect = { x, 0, x + Nearest(iw * scale), Nearest(ih * scale) };
    }
    return DrawInDocument(Printer, true, [&] { Printer.Canvas().StretchDraw(rect, image); });
}

} // namespace pb
