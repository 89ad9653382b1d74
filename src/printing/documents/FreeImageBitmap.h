#pragma once

// The FreeImage side of the picture document types: owning handles for bitmaps and multi-page
// files, the conversion of a bitmap into a QImage of the same pixel size, and a bitmap's stored
// resolution in dots per inch. Private to the printing library (FreeImage is linked privately).
//
// Thread: any; FreeImage's load and conversion calls are reentrant.

#include <FreeImage.h>

#include <QImage>

#include <memory>
#include <string>

namespace pb {

struct TFreeImageDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using TFreeImageBitmap = std::unique_ptr<FIBITMAP, TFreeImageDeleter>;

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
