#pragma once

// TIF fixtures of any layout written at test time with libtiff: frames of a given photometric
// kind, depth, compression, strips or tiles, planar layout and orientation, whose samples come
// from a function of the pixel (or whose packed rows come from a function of the row, for large
// frames). Tests that include this link libtiff (TIFF::TIFF).

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb::test {

struct TTifSpec {
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bits = 8;
    /// SAMPLEFORMAT_IEEEFP: 32-bit samples are floats, whose bits sample gives.
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    /// Samples per pixel, an unassociated alpha sample among them when alpha is set.
    uint16_t samples = 3;
    bool alpha = false;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    /// Rows per strip; 0: the whole frame is one strip.
    uint32_t rowsPerStrip = 0;
    /// Tiles of tile x tile pixels (a multiple of 16) instead of strips, when not 0.
    uint32_t tile = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    double dpi = 300;
    /// The colour map of a palette frame: red, green then blue, 2^bits entries each.
    std::vector<uint16_t> palette;
    /// Sample s of pixel (x, y), from 0 to 2^bits - 1.
    std::function<uint32_t(uint32_t x, uint32_t y, uint16_t s)> sample;
    /// Instead of sample, for contiguous strips: fills the packed bytes of row y.
    std::function<void(uint32_t y, std::vector<unsigned char>& row)> row;
};

namespace detail {

/// The packed bytes of pixels [x0, x0 + count) of row y, samples [first, first + n) of each.
inline void PackRow(const TTifSpec& f, uint32_t y, uint32_t x0, uint32_t count, uint16_t first, uint16_t n,
    std::vector<unsigned char>& out)
{
    const uint64_t bitsPerRow = uint64_t(count) * n * f.bits;
    out.assign(static_cast<size_t>((bitsPerRow + 7) / 8), 0);
    uint64_t bit = 0;
    for (uint32_t x = x0; x < x0 + count; ++x) {
        for (uint16_t s = first; s < first + n; ++s, bit += f.bits) {
            const uint32_t v = x < f.width && y < f.height ? f.sample(x, y, s) : 0;
            if (f.bits == 32) {
                std::memcpy(&out[bit / 8], &v, 4);
            } else if (f.bits == 16) {
                const uint16_t word = static_cast<uint16_t>(v);
                std::memcpy(&out[bit / 8], &word, 2); // host order, as libtiff expects
            } else if (f.bits == 8) {
                out[bit / 8] = static_cast<unsigned char>(v);
            } else {
                // Below a byte: most significant bits first.
                const unsigned shift = static_cast<unsigned>(8 - f.bits - bit % 8);
                out[bit / 8] = static_cast<unsigned char>(out[bit / 8] | (v << shift));
            }
        }
    }
}

} // namespace detail

/// Writes the frames to a new TIF file at path.
inline void WriteTestTif(const std::string& path, const std::vector<TTifSpec>& frames)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot create " + path);
    bool ok = true;
    for (const TTifSpec& f : frames) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(f.dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(f.dpi));
        if (f.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        if (f.alpha) {
            const uint16_t kinds[] = { EXTRASAMPLE_UNASSALPHA };
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        if (!f.palette.empty()) {
            const size_t n = f.palette.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, f.palette.data(), f.palette.data() + n, f.palette.data() + 2 * n);
        }
        std::vector<unsigned char> buffer;
        if (f.tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
            std::vector<unsigned char> row;
            for (uint32_t ty = 0; ty < f.height; ty += f.tile) {
                for (uint32_t tx = 0; tx < f.width; tx += f.tile) {
                    buffer.clear();
                    for (uint32_t y = ty; y < ty + f.tile; ++y) {
                        detail::PackRow(f, y, tx, f.tile, 0, f.samples, row);
                        buffer.insert(buffer.end(), row.begin(), row.end());
                    }
                    ok = ok && TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0) >= 0;
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip ? f.rowsPerStrip : f.height);
            const bool separate = f.planar == PLANARCONFIG_SEPARATE;
            for (uint16_t plane = 0; plane < (separate ? f.samples : 1); ++plane) {
                for (uint32_t y = 0; y < f.height; ++y) {
                    if (f.row)
                        f.row(y, buffer);
                    else
                        detail::PackRow(f, y, 0, f.width, separate ? plane : 0, separate ? 1 : f.samples, buffer);
                    ok = ok && TIFFWriteScanline(tif, buffer.data(), y, plane) >= 0;
                }
            }
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

} // namespace pb::test
