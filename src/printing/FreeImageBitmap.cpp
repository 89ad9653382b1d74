#include "printing/FreeImageBitmap.h"

#include <cstring>

namespace pb {

namespace {

double DpiOf(unsigned dotsPerMetre)
{
    return dotsPerMetre == 0 ? 72.0 : dotsPerMetre / 100.0 * 2.54;
}

} // namespace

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
    const bool grey = FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 8 &&
                      FreeImage_GetColorType(bitmap) == FIC_MINISBLACK;
    TFreeImageBitmap converted;
    FIBITMAP* source = bitmap;
    if (!grey) {
        // Images of 16 bits per channel or floating point first become 8-bit bitmaps.
        TFreeImageBitmap standard;
        if (FreeImage_GetImageType(bitmap) != FIT_BITMAP) {
            standard.reset(FreeImage_ConvertToStandardType(bitmap, TRUE));
            if (!standard)
                return {};
        }
        converted.reset(FreeImage_ConvertTo32Bits(standard ? standard.get() : bitmap));
        if (!converted)
            return {};
        source = converted.get();
    }
    QImage image(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // FreeImage keeps rows bottom-up; its 32-bit pixels are B, G, R, A in memory on little-endian
    // machines, which is QImage's ARGB32.
    const std::size_t rowBytes = grey ? std::size_t(width) : std::size_t(width) * 4;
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
