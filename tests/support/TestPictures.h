#pragma once

// Picture fixtures written at test time with FreeImage: single pictures and multi-page TIF files
// of given pixel sizes and resolutions, white with a red top-left quarter.

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb::test {

/// dots per inch as FreeImage stores them (dots per metre, rounded).
inline unsigned DotsPerMetre(double dpi)
{
    return static_cast<unsigned>(dpi / 0.0254 + 0.5);
}

/// A white 24-bit bitmap whose top-left quarter (width / 2 x height / 2 pixels) is red, at
/// dpiX x dpiY (0 stores no resolution).
inline FIBITMAP* MakeBitmap(int width, int height, double dpiX, double dpiY)
{
    FIBITMAP* b = FreeImage_Allocate(width, height, 24);
    if (!b)
        throw std::runtime_error("FreeImage_Allocate failed");
    RGBQUAD white { 255, 255, 255, 0 }, red { 0, 0, 255, 0 };
    FreeImage_FillBackground(b, &white, 0);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            FreeImage_SetPixelColor(b, x, height - 1 - y, &red); // rows are bottom-up
    FreeImage_SetDotsPerMeterX(b, dpiX == 0 ? 0 : DotsPerMetre(dpiX));
    FreeImage_SetDotsPerMeterY(b, dpiY == 0 ? 0 : DotsPerMetre(dpiY));
    return b;
}

/// Writes one picture of format to path.
inline void WritePicture(
    const std::string& path, FREE_IMAGE_FORMAT format, int width, int height, double dpiX, double dpiY)
{
    FIBITMAP* b = MakeBitmap(width, height, dpiX, dpiY);
    const bool ok = FreeImage_Save(format, b, path.c_str(), 0);
    FreeImage_Unload(b);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

struct TFrameSpec {
    int width, height;
    double dpi;
};

/// Writes a multi-page TIF with the given frames.
inline void WriteTif(const std::string& path, const std::vector<TFrameSpec>& frames)
{
    FIMULTIBITMAP* m = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, FALSE, 0);
    if (!m)
        throw std::runtime_error("cannot create " + path);
    for (const TFrameSpec& f : frames) {
        FIBITMAP* b = MakeBitmap(f.width, f.height, f.dpi, f.dpi);
        FreeImage_AppendPage(m, b);
        FreeImage_Unload(b);
    }
    FreeImage_CloseMultiBitmap(m, 0);
}

/// Writes an 8 x 8 PNG whose header declares width x height pixels: a small upload that asks for a
/// picture of any size (its pixel data ends long before such a picture would).
inline void WritePngDeclaring(const std::string& path, uint32_t width, uint32_t height)
{
    WritePicture(path, FIF_PNG, 8, 8, 0, 0);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    // The IHDR chunk: length at 8, type at 12, width and height (big-endian) at 16, its CRC over
    // type and data (17 bytes) at 29.
    unsigned char ihdr[17];
    std::fseek(f, 12, SEEK_SET);
    const bool read = std::fread(ihdr, 1, sizeof ihdr, f) == sizeof ihdr;
    for (int i = 0; i < 4; ++i) {
        ihdr[4 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        ihdr[8 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : ihdr) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    unsigned char tail[4];
    for (int i = 0; i < 4; ++i)
        tail[i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    std::fseek(f, 12, SEEK_SET);
    const bool written = read && std::fwrite(ihdr, 1, sizeof ihdr, f) == sizeof ihdr
        && std::fwrite(tail, 1, sizeof tail, f) == sizeof tail;
    std::fclose(f);
    if (!written)
        throw std::runtime_error("cannot rewrite " + path);
}

/// Writes a TIF of one grey frame of width x height and bits per sample whose pixel data is 8
/// bytes, whatever the size its directory declares.
inline void WriteGreyTifDeclaring(const std::string& path, uint32_t width, uint32_t height, uint32_t bits)
{
    std::string tif = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4); // little-endian, IFD at 8
    const auto put = [&tif](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tif.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {
        { 256, 4, width }, // ImageWidth
        { 257, 4, height }, // ImageLength
        { 258, 3, bits }, // BitsPerSample
        { 259, 3, 1 }, // Compression: none
        { 262, 3, 1 }, // PhotometricInterpretation: black is zero
        { 273, 4, 8 + 2 + 9 * 12 + 4 }, // StripOffsets: right after the directory
        { 277, 3, 1 }, // SamplesPerPixel
        { 278, 4, height }, // RowsPerStrip
        { 279, 4, 8 }, // StripByteCounts
    };
    put(std::size(entries), 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, 4);
    }
    put(0, 4); // no next directory
    tif += std::string(8, '\x55');
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path);
    const bool written = std::fwrite(tif.data(), 1, tif.size(), file) == tif.size();
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

/// Writes a TIF that opens as a file of one frame which cannot be loaded: a 4 x 4 grey frame of
/// 3 bits per sample, a depth the picture library does not read.
inline void WriteUnloadableTif(const std::string& path)
{
    WriteGreyTifDeclaring(path, 4, 4, 3);
}

} // namespace pb::test
