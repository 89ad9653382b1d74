#pragma once

// FreeImage helpers for tests of scanned pages: synthetic pictures, encoding, and what an
// encoded page decodes to. Tests that include this link FreeImage.

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace pb::test {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using TestBitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

/// A 24-bit picture: a horizontal grey ramp in the left half, pure red in the right half.
inline TestBitmap MakeRampBitmap(unsigned width, unsigned height)
{
    TestBitmap bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24));
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x) {
            BYTE* pixel = line + 3 * x;
            const BYTE grey = static_cast<BYTE>(255 * x / (width > 1 ? width - 1 : 1));
            const bool red = x >= width / 2;
            pixel[FI_RGBA_RED] = red ? 255 : grey;
            pixel[FI_RGBA_GREEN] = red ? 0 : grey;
            pixel[FI_RGBA_BLUE] = red ? 0 : grey;
        }
    }
    return bitmap;
}

inline std::string EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0)
{
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    std::string bytes;
    if (FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        bytes.assign(reinterpret_cast<const char*>(data), size);
    }
    FreeImage_CloseMemory(memory);
    return bytes;
}

/// The format FreeImage detects in bytes, with the memory handle open over them.
template <typename Fn> auto WithMemory(std::string_view bytes, Fn fn)
{
    FIMEMORY* memory = FreeImage_OpenMemory(
        reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()));
    auto result = fn(memory, FreeImage_GetFileTypeFromMemory(memory, 0));
    FreeImage_CloseMemory(memory);
    return result;
}

/// Decodes bytes; null when FreeImage cannot read them.
inline TestBitmap DecodeBitmap(std::string_view bytes)
{
    return WithMemory(bytes, [](FIMEMORY* memory, FREE_IMAGE_FORMAT format) {
        return TestBitmap(format == FIF_UNKNOWN ? nullptr : FreeImage_LoadFromMemory(format, memory, 0));
    });
}

inline FREE_IMAGE_FORMAT FormatOf(std::string_view bytes)
{
    return WithMemory(bytes, [](FIMEMORY*, FREE_IMAGE_FORMAT format) { return format; });
}

/// Red, green, blue of the pixel at column x of row y counted from the top.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline Rgb PixelAt(FIBITMAP* bitmap, unsigned x, unsigned yFromTop)
{
    RGBQUAD quad {};
    const unsigned y = FreeImage_GetHeight(bitmap) - 1 - yFromTop;
    if (FreeImage_GetBPP(bitmap) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(bitmap, x, y, &index);
        const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        quad = palette ? palette[index] : RGBQUAD { index, index, index, 0 };
    } else {
        FreeImage_GetPixelColor(bitmap, x, y, &quad);
    }
    return { quad.rgbRed, quad.rgbGreen, quad.rgbBlue };
}

/// "<width>x<height>" of a PDF's first media box, "none" without one.
inline std::string PdfMediaBox(const std::string& pdf)
{
    const size_t at = pdf.find("/MediaBox");
    double left = -1, bottom = -1, width = 0, height = 0;
    if (at == std::string::npos
        || std::sscanf(pdf.c_str() + at, "/MediaBox [ %lf %lf %lf %lf ]", &left, &bottom, &width, &height) != 4
        || left != 0 || bottom != 0)
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g", width, height);
    return text;
}

/// The text of a literal string entry of a PDF dictionary ("/Title (x)" gives "x"), "" without one.
inline std::string PdfLiteral(const std::string& pdf, const std::string& key)
{
    const size_t at = pdf.find("/" + key + " (");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 3;
    const size_t end = pdf.find(')', start);
    return end == std::string::npos ? "" : pdf.substr(start, end - start);
}

} // namespace pb::test
