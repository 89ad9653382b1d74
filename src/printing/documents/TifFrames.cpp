/*
 * Turns one frame of an open TIF file into QImage bands through libtiff's RGBA conversion. Decode
 * picks the directory, settles the kind of output, then feeds source rows in stored order to a
 * TReducer, which averages them into output rows and calls the sink whenever a band is full.
 * Contiguous strip frames without subsampled colours go scanline by scanline; the others go
 * through TIFFRGBAImageGet in bands of whole strips or tiles. Errors reach the exceptions through
 * the string in TFile, which libtiff's handler fills and Decode clears at its start.
 */
#include "printing/documents/TifFrames.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace pb {

// The address of error is registered with libtiff as handler data, so the string must live as long
// as the handle. The destructor body closes the handle before the members go, so an error reported
// while closing still has a live string to land in.
struct TTifFrames::TFile {
    TIFF* tif = nullptr;
    uint64_t size = 0;
    /// libtiff's first error since it was last cleared.
    std::string error;
    ~TFile()
    {
        if (tif)
            TIFFClose(tif);
    }
};

namespace {

// Keeps the first message only, since later ones tend to follow from it. Text beyond 511
// characters is cut by vsnprintf.
int OnTiffError(TIFF*, void* data, const char* module, const char* format, va_list arguments)
{
    std::string& error = *static_cast<std::string*>(data);
    if (error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        error = (module && *module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1; // handled: nothing goes to standard error
}

// Returning nonzero marks the warning as handled, so it is dropped and not passed on to libtiff's
// global handler.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

enum class TKind { Grey, Colour, ColourAlpha };

/// Reduces the rows of a frame (32-bit ABGR pixels as libtiff's RGBA interface gives them, alpha
/// premultiplied) to the output size and hands full bands to the sink.
class TReducer {
public:
    // The output sides must lie between 1 and the source sides; Decode clamps them. Zero would
    // divide by zero here, and a larger side would give empty boxes. The sink and failure text are
    // kept by reference and must outlive the reducer.
    TReducer(uint32_t srcW, uint32_t srcH, uint32_t outW, uint32_t outH, TKind kind, bool greyFrame, bool alpha,
        const TTifBandLimits& limits, const TTifFrames::TBandSink& sink, const std::string& failure)
        : m_srcW(srcW)
        , m_srcH(srcH)
        , m_outW(outW)
        , m_outH(outH)
        , m_kind(kind)
        , m_channels(kind == TKind::Grey  ? 1
                  : kind == TKind::Colour ? 3
                                          : 4)
        , m_greyFrame(greyFrame)
        , m_alpha(alpha)
        , m_sink(sink)
        , m_failure(failure)
    {
        const std::size_t rowBytes = std::size_t(outW) * 4;
        // With the default limits, 5000 x 7000 pixels take 140,000,000 bytes, more than 24 MiB, so
        // a band gets 4194304 / 20000 = 209 rows. The lower bound of 1 keeps a row wider than
        // BandBytes possible.
        m_bandRows = rowBytes * outH <= limits.WholeBytes
            ? outH
            : static_cast<uint32_t>(std::clamp<std::size_t>(limits.BandBytes / rowBytes, 1, outH));
        m_colStart.resize(std::size_t(outW) + 1);
        // The extra entry at the end equals srcW and closes the last box. 10 columns reduced to 4
        // give the starts 0, 2, 5, 7, 10, that is boxes of 2, 3, 2 and 3 columns.
        for (uint32_t x = 0; x <= outW; ++x)
            m_colStart[x] = static_cast<uint32_t>(uint64_t(x) * srcW / outW);
        // Left empty when the sizes match; AddRow takes that as the sign to copy pixels instead of
        // averaging.
        if (outW != srcW || outH != srcH)
            m_sums.assign(std::size_t(outW) * m_channels, 0);
    }

    /// The next source row.
    void AddRow(const uint32_t* row)
    {
        uint8_t* target = nullptr;
        if (m_sums.empty()) {
            // Drawn at its own size: the row is the output row.
            target = OutputRow();
            uint8_t pixel[4] = {};
            for (uint32_t x = 0; x < m_srcW; ++x) {
                Convert(row[x], pixel);
                Store(pixel, target, x);
            }
        } else {
            uint8_t pixel[4] = {};
            uint64_t* sum = m_sums.data();
            for (uint32_t x = 0; x < m_outW; ++x, sum += m_channels) {
                for (uint32_t s = m_colStart[x]; s < m_colStart[x + 1]; ++s) {
                    Convert(row[s], pixel);
                    for (int c = 0; c < m_channels; ++c)
                        sum[c] += pixel[c];
                }
            }
        }
        ++m_srcRow;
        // The output row is complete once the source row where the next one starts is reached.
        // With 10 rows reduced to 4, the first is done after 2 source rows and the second after 5.
        // At equal sizes every source row completes one.
        if (m_srcRow < RowStart(m_outRow + 1))
            return;
        if (!target) {
            target = OutputRow();
            const uint64_t rows = RowStart(m_outRow + 1) - RowStart(m_outRow);
            uint64_t* sum = m_sums.data();
            uint8_t pixel[4] = {};
            for (uint32_t x = 0; x < m_outW; ++x) {
                // The number of source pixels in the box, at least 1 because the output is never
                // larger than the source. Adding half of it rounds to nearest: a sum of 7 over 4
                // pixels gives (7 + 2) / 4 = 2. Each sum is zeroed for the next output row.
                const uint64_t area = rows * (m_colStart[x + 1] - m_colStart[x]);
                for (int c = 0; c < m_channels; ++c, ++sum) {
                    pixel[c] = static_cast<uint8_t>((*sum + area / 2) / area);
                    *sum = 0;
                }
                Store(pixel, target, x);
            }
        }
        ++m_outRow;
        // The last band is created with just the rows that remain, so it fills up and goes out
        // here too and no final flush is needed. 500 rows in bands of 209 go out as 209, 209 and
        // 82.
        if (m_outRow - m_bandFirst == static_cast<uint32_t>(m_band.height())) {
            m_sink(m_band, m_bandFirst);
            // A null image makes OutputRow open the next band, and lets go of this one before the
            // next is allocated.
            m_band = QImage();
            m_bandFirst = m_outRow;
        }
    }

    uint32_t SourceRow() const { return m_srcRow; }

private:
    // The product is formed in 64 bits because two 32-bit sides can overflow 32. For outRow equal
    // to m_outH the result is m_srcH, which ends the last box.
    uint64_t RowStart(uint32_t outRow) const { return uint64_t(outRow) * m_srcH / m_outH; }

    /// The band row of the output row being made; a new band when none is open.
    uint8_t* OutputRow()
    {
        if (m_band.isNull()) {
            const int rows = static_cast<int>(std::min(m_bandRows, m_outH - m_bandFirst));
            // The formats the PDF writer takes as they are: it makes a 32-bit copy of any other,
            // grey ones included.
            const QImage::Format format = m_kind == TKind::ColourAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
            m_band = QImage(static_cast<int>(m_outW), rows, format);
            if (m_band.isNull())
                throw std::runtime_error(m_failure + " Not enough memory for a band of its rows.");
        }
        return m_band.scanLine(static_cast<int>(m_outRow - m_bandFirst));
    }

    /// Writes output pixel x of channels (alpha premultiplied) into its row.
    void Store(const uint8_t* pixel, uint8_t* row, uint32_t x) const
    {
        // ARGB32 holds straight alpha, so the division by alpha comes after averaging. Averaging
        // premultiplied values keeps transparent pixels from tinting their neighbours.
        const QRgb colour = m_kind == TKind::Grey ? qRgb(pixel[0], pixel[0], pixel[0])
            : m_kind == TKind::Colour             ? qRgb(pixel[0], pixel[1], pixel[2])
                                                  : qUnpremultiply(qRgba(pixel[0], pixel[1], pixel[2], pixel[3]));
        reinterpret_cast<QRgb*>(row)[x] = colour;
    }

    /// The channels of a source pixel: grey, or red, green, blue (and alpha, premultiplied).
    void Convert(uint32_t abgr, uint8_t* out) const
    {
        uint32_t r = TIFFGetR(abgr), g = TIFFGetG(abgr), b = TIFFGetB(abgr);
        const uint32_t a = TIFFGetA(abgr);
        switch (m_kind) {
        case TKind::Grey:
            // Black at alpha 128 is stored as 0 and becomes 0 + 255 - 128 = 127, a mid grey.
            if (m_alpha) {
                // Premultiplied colour over white paper.
                r += 255 - a;
                g += 255 - a;
                b += 255 - a;
            }
            // The weights and rounding FreeImage's grey conversion uses.
            out[0] = m_greyFrame
                ? static_cast<uint8_t>(r)
                : static_cast<uint8_t>(0.2126F * float(r) + 0.7152F * float(g) + 0.0722F * float(b) + 0.5F);
            return;
        // Chosen only for frames without alpha, so alpha need not be looked at.
        case TKind::Colour:
            out[0] = static_cast<uint8_t>(r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(b);
            return;
        case TKind::ColourAlpha:
            out[0] = static_cast<uint8_t>(r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(b);
            out[3] = static_cast<uint8_t>(a);
            return;
        }
    }

    const uint32_t m_srcW, m_srcH, m_outW, m_outH;
    const TKind m_kind;
    const int m_channels;
    const bool m_greyFrame, m_alpha;
    const TTifFrames::TBandSink& m_sink;
    const std::string& m_failure;
    uint32_t m_bandRows = 1;
    std::vector<uint32_t> m_colStart;
    /// Per output pixel and channel: the sum over the source pixels of its box so far.
    std::vector<uint64_t> m_sums;
    // Source rows taken so far, the output row being made, and the output row at which the open
    // band starts.
    uint32_t m_srcRow = 0, m_outRow = 0, m_bandFirst = 0;
    QImage m_band;
};

/// libtiff's RGBA reader state, ended when it goes.
class TRgbaImage {
public:
    TRgbaImage() = default;
    ~TRgbaImage()
    {
        if (m_begun)
            TIFFRGBAImageEnd(&image);
    }
    TRgbaImage(const TRgbaImage&) = delete;
    TRgbaImage& operator=(const TRgbaImage&) = delete;
    bool Begin(TIFF* tif, char* message)
    {
        // The 1 asks libtiff to stop at the first read error, so that TIFFRGBAImageGet reports a
        // failure. The state is ended later only if this succeeded.
        m_begun = TIFFRGBAImageBegin(&image, tif, 1, message) != 0;
        return m_begun;
    }
    TIFFRGBAImage image {};

private:
    bool m_begun = false;
};

// TIFFGetFieldDefaulted is variadic and writes through the pointer unchecked, so this is only for
// tags whose value is 32 bits wide. The result is 0 when the tag has neither a value nor a
// default.
uint32_t Field32(TIFF* tif, uint32_t tag)
{
    uint32_t value = 0;
    TIFFGetFieldDefaulted(tif, tag, &value);
    return value;
}

// The same for tags of 16 bits, such as compression, planar configuration and samples per pixel.
uint16_t Field16(TIFF* tif, uint32_t tag)
{
    uint16_t value = 0;
    TIFFGetFieldDefaulted(tif, tag, &value);
    return value;
}

/// Whether the data of the current frame ends early: a strip or tile lies beyond the end of the
/// file, or an uncompressed frame holds fewer bytes than its rows take. What is missing is left
/// blank, as pages cut short are.
bool Truncated(TIFF* tif, uint64_t fileSize)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
        // Compared by subtraction because offset + bytes from a damaged file could wrap around. In
        // a file of 1000 bytes, 200 bytes at offset 900 exceed the 100 that are left.
        if (offset > fileSize || bytes > fileSize - offset)
            return true;
        total += bytes;
    }
    // The byte count of compressed data does not tell how many rows it holds.
    if (Field16(tif, TIFFTAG_COMPRESSION) != COMPRESSION_NONE)
        return false;
    // With separate planes a scanline holds one sample per pixel, so it is counted once per
    // sample. An 8-bit RGB frame of 100 x 50 needs 15000 bytes either way: 300 * 50 * 1 or 100 *
    // 50 * 3. The tile count already includes the planes.
    const uint64_t planes
        = Field16(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE ? Field16(tif, TIFFTAG_SAMPLESPERPIXEL) : 1;
    const uint64_t needed
        = tiled ? TIFFTileSize64(tif) * count : TIFFScanlineSize64(tif) * Field32(tif, TIFFTAG_IMAGELENGTH) * planes;
    return total < needed;
}

std::string MiB(std::size_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

TTifFrames::TTifFrames(const std::string& path, const TTifBandLimits& limits)
    : m_file(std::make_unique<TFile>())
    , m_limits(limits)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0)
        m_file->size = static_cast<uint64_t>(status.st_size);
    // Handlers set through the options belong to this handle alone and leave libtiff's global ones
    // untouched. The allocation limit has to be there at opening, because the first directory is
    // read then.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &m_file->error);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limits.LibraryBytes));
        m_file->tif = TIFFOpenExt(path.c_str(), "r", options);
        TIFFOpenOptionsFree(options);
    }
    if (!m_file->tif)
        throw std::runtime_error("Could not load TIF file.");
}

// Defined here because the unique_ptr can only delete TFile where that type is complete.
TTifFrames::~TTifFrames() = default;

void TTifFrames::Decode(
    int index, uint32_t width, uint32_t height, bool grey, const TBandSink& sink, const std::string& failure)
{
    const TTifBandLimits& limits = m_limits;
    TIFF* tif = m_file->tif;
    m_file->error.clear();
    const auto fail = [&](const std::string& reason) {
        throw std::runtime_error(failure + " " + (reason.empty() ? "libtiff gave no reason." : reason));
    };
    if (index < 0 || !TIFFSetDirectory(tif, static_cast<tdir_t>(index)))
        fail(m_file->error);
    char message[1024] = "";
    // Asked before Begin so that an unsupported kind of frame gets its own exception type, while
    // later failures carry the failure text.
    if (!TIFFRGBAImageOK(tif, message))
        throw ETifFrameKind("Could not load TIF file.");
    TRgbaImage rgba;
    if (!rgba.Begin(tif, message))
        fail(message);
    TIFFRGBAImage& img = rgba.image;
    // Rows as stored, top first.
    img.req_orientation = img.orientation;
    const uint32_t w = img.width, h = img.height;
    if (w == 0 || h == 0)
        fail("The frame has no pixels.");
    const std::size_t rasterRow = std::size_t(w) * 4;
    if (rasterRow > limits.ReadBytes)
        fail("Its rows of " + std::to_string(w) + " pixels are longer than can be decoded at once.");

    const bool alpha = img.alpha != 0;
    // One sample besides alpha: grey with alpha has 2 samples and still counts. Palette frames do
    // not, as their photometric differs.
    const bool greyFrame = (img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE)
        && img.samplesperpixel - (alpha ? 1 : 0) == 1;
    // A grey frame with alpha goes out as ColourAlpha unless grey is asked, so its transparency is
    // kept.
    const TKind kind = grey || (greyFrame && !alpha) ? TKind::Grey : alpha ? TKind::ColourAlpha : TKind::Colour;
    TReducer reducer(w, h, std::clamp<uint32_t>(width, 1, w), std::clamp<uint32_t>(height, 1, h), kind, greyFrame,
        alpha, limits, sink, failure);
    // Worked out before reading, since it decides whether a failed read below is an error or a
    // blank part.
    const bool truncated = Truncated(tif, m_file->size);
    std::vector<uint32_t> raster;

    const bool tiled = TIFFIsTiled(tif) != 0;
    uint16_t subX = 1, subY = 1;
    // Subsampled YCbCr data packs the samples of several rows together and cannot be converted one
    // row at a time. JPEG is left out because its codec can do the upsampling itself.
    if (img.photometric == PHOTOMETRIC_YCBCR && Field16(tif, TIFFTAG_COMPRESSION) != COMPRESSION_JPEG)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subX, &subY);
    if (!tiled && img.isContig && subX == 1 && subY == 1) {
        // Strips of any size, row by row: libtiff decodes a strip progressively.
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
        // The factor 2 leaves room for 16-bit RGBA, whose 8 bytes per pixel are twice those of the
        // raster.
        if (row.size() > 2 * limits.ReadBytes)
            fail("Its rows are longer than can be decoded at once.");
        raster.resize(w);
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
                if (!truncated)
                    fail(m_file->error);
                // Opaque white. The loop goes on, so the reducer still receives all h rows and its
                // last band is completed.
                std::fill(raster.begin(), raster.end(), 0xFFFFFFFFu);
            } else {
                img.put.contig(&img, raster.data(), 0, y, w, 1, 0, 0, row.data());
            }
            reducer.AddRow(raster.data());
        }
        return;
    }
    // Rows of tiles, or bands of whole strips: libtiff's reader decodes one strip or tile at a time.
    const uint32_t unit
        = std::min(h, std::max<uint32_t>(1, Field32(tif, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP)));
    // The unit is capped at the frame height, so a rows-per-strip value meaning "all in one strip"
    // counts only the rows that exist.
    if (rasterRow * unit > limits.ReadBytes)
        fail(std::string("Its ") + (tiled ? "tiles" : "strips") + " decode to more than the " + MiB(limits.ReadBytes)
            + " that can be decoded at once.");
    // Whole units only, so that no strip or tile is decoded for two bands. At 2000 pixels wide
    // with strips of 16 rows, a unit takes 128000 bytes, 262 of them fit in 32 MiB, and a band has
    // 4192 rows.
    const uint32_t band = unit * static_cast<uint32_t>(std::max<std::size_t>(1, limits.ReadBytes / (rasterRow * unit)));
    raster.resize(std::size_t(w) * std::min(band, h));
    for (uint32_t y = 0; y < h; y += band) {
        const uint32_t rows = std::min(band, h - y);
        // Tells libtiff at which row of the frame the next read starts.
        img.row_offset = static_cast<int>(y);
        if (!TIFFRGBAImageGet(&img, raster.data(), w, rows)) {
            if (!truncated)
                fail(m_file->error);
            // The whole band turns white, including any rows decoded before the failure.
            std::fill(raster.begin(), raster.end(), 0xFFFFFFFFu);
        }
        for (uint32_t r = 0; r < rows; ++r)
            reducer.AddRow(raster.data() + std::size_t(r) * w);
    }
}

} // namespace pb
