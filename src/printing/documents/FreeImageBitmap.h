#pragma once

// The FreeImage side of the picture document types: owning handles for bitmaps and multi-page
// files, the conversion of a bitmap into a QImage of the same pixel size, and a bitmap's stored
// resolution in dots per inch. Private to the printing library (FreeImage is linked privately).
//
// Thread: any; FreeImage's load and conversion calls are reentrant.

#include <FreeImage.h>

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>

namespace pb {

struct TFreeImageDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using TFreeImageBitmap = std::unique_ptr<FIBITMAP, TFreeImageDeleter>;

/// The most pixels a decoded picture, or one frame of a multi-page file, may have: 2^28, a
/// gigabyte as 32-bit pixels.
inline constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;

/// Throws std::runtime_error "<failure> The picture has W x H pixels, more than the N a picture
/// may have." when width x height is above kMaxPicturePixels.
void CheckPicturePixels(uint64_t width, uint64_t height, const std::string& failure);

/// Reads only the header of the picture at path (formats that can; the others are loaded whole)
/// and checks its size with CheckPicturePixels before the pixels are decoded. A null bitmap when
/// FreeImage cannot read the file.
TFreeImageBitmap LoadBoundedPicture(FREE_IMAGE_FORMAT format, const std::string& path, const std::string& failure);

/// The format of the file at path: from its content, else from its name; FIF_UNKNOWN when
/// neither tells.
FREE_IMAGE_FORMAT FreeImageFormatOf(const std::string& path);

/// The bitmap as a QImage of the same width and height, top row first: 8-bit grey bitmaps as
/// Grayscale8, 24-bit ones as BGR888, everything else as ARGB32. A null image when FreeImage
/// cannot convert it.
QImage ToQImage(FIBITMAP* bitmap);

/// The stored resolution in dots per inch (dots per metre / 100 x 2.54); a resolution of 0 counts
/// as 72 dpi, so that a picture without one still has a size on paper.
double HorizontalDpi(FIBITMAP* bitmap);
double VerticalDpi(FIBITMAP* bitmap);

} // namespace pb
