#include "printing/documents/FreeImageBitmap.h"

#include <cstring>
#include <stdexcept>

namespace pb {

namespace {

double DpiOf(unsigned dotsPerMetre)
{
    return dotsPerMetre == 0 ? 72.0 : dotsPerMetre / 100.0 * 2.54;
}

} // namespace

void CheckPicturePixels(uint64_t width, uint64_t height, const std::string& failure)
{
    // Each side is at most 2^32 - 1, so the product cannot overflow.
    if (width * height > kMaxPicturePixels)
        throw std::runtime_error(failure + " The picture has " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels, more than the " + std::to_string(kMaxPicturePixels) + " a picture may have.");
}

TFreeImageBitmap LoadBoundedPicture(FREE_IMAGE_FORMAT format, const std::string& path, const std::string& failure)
{
    if (FreeImage_FIFSupportsNoPixels(format)) {
        const TFreeImageBitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
        if (!header)
            return {};
        CheckPicturePixels(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()), failure);
    }
    TFreeImageBitmap bitmap(FreeImage_Load(format, path.c_str(), 0));
    if (bitmap)
        CheckPicturePixels(FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()), failure);
    return bitmap;
}

FREE_IMAGE_FORMAT FreeImageFormatOf(const std::string& path)
{
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path.c_str());
    return format;
}

QImage ToQImage(FIBITMAP* bitmap)
{
    if (!bitmap)
        return {};
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const bool standard = FreeImage_GetImageType(bitmap) == FIT_BITMAP;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    // Bitmaps whose rows QImage can take as they are (8-bit grey, 24-bit B G R, 32-bit B G R A on
    // little-endian machines) are copied once; every other kind goes through a 32-bit copy.
    QImage::Format format = QImage::Format_ARGB32;
    std::size_t rowBytes = std::size_t(width) * 4;
    TFreeImageBitmap converted;
    FIBITMAP* source = bitmap;
    if (standard && bpp == 8 && FreeImage_GetColorType(bitmap) == FIC_MINISBLACK) {
        format = QImage::Format_Grayscale8;
        rowBytes = std::size_t(width);
    } else if (standard && bpp == 24) {
        format = QImage::Format_BGR888;
        rowBytes = std::size_t(width) * 3;
    } else if (!(standard && bpp == 32)) {
        // Images of 16 bits per channel or floating point first become 8-bit bitmaps.
        TFreeImageBitmap standardCopy;
        if (!standard) {
            standardCopy.reset(FreeImage_ConvertToStandardType(bitmap, TRUE));
            if (!standardCopy)
                return {};
        }
        converted.reset(FreeImage_ConvertTo32Bits(standardCopy ? standardCopy.get() : bitmap));
        if (!converted)
            return {};
        source = converted.get();
    }
    QImage image(width, height, format);
    if (image.isNull())
        return {};
    // FreeImage keeps rows bottom-up.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), FreeImage_GetScanLine(source, height - 1 - y), rowBytes);
    return image;
}

double HorizontalDpi(FIBITMAP* bitmap)
{
    return DpiOf(FreeImage_GetDotsPerMeterX(bitmap));
}

double VerticalDpi(FIBITMAP* bitmap)
{
    return DpiOf(FreeImage_GetDotsPerMeterY(bitmap));
}

} // namespace pb
