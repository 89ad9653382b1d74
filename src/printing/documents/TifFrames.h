#pragma once

// The frames of a TIF file decoded with libtiff a band of rows at a time and reduced on the way to
// the size they are drawn at, so that a frame never needs its whole decoded size in memory.
// Strip frames are read row by row (whatever their strips' size), tiled ones one row of tiles at
// a time; libtiff's RGBA conversion turns every kind it knows (1-bit and fax, grey and palette of
// 2 to 16 bits, RGB of 8 and 16 bits, CMYK, YCbCr, CIE L*a*b*, with or without alpha) into
// 8-bit samples. Rows are taken top first as stored: the orientation tag is not applied.
//
// Each output pixel is the mean of the source pixels of its box (integer bounds: output pixel x
// of w covers source columns [x * W / w, (x + 1) * W / w)), so a frame drawn at its own size is
// copied exactly. Output bands are RGB32, ARGB32 for colour frames with alpha: the formats the PDF
// writer embeds without a converted copy. Grey frames, and every frame when grey is asked, come out
// grey (colours by the Rec. 709 weights, transparent parts as if on white).
//
// Thread: the thread that made the object. Errors: std::runtime_error "Could not load TIF file."
// from the constructor when libtiff cannot open the file, and ETifFrameKind "Could not load TIF
// file." from Decode for a frame libtiff's RGBA conversion does not take (samples of 32 bits or
// floating point, bit depths other than 1, 2, 4, 8 and 16, CMYK of 16 bits ...), before anything
// is decoded; otherwise Decode throws std::runtime_error
// "<failure> <reason>" (libtiff's first error, or why the frame's layout cannot be decoded within
// the bounds), after the bands read so far were handed over. A frame whose data ends early (a strip
// or tile beyond the end of the file, an uncompressed frame shorter than its rows) is no error: what
// is missing is left white.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace pb {

/// A frame of a kind that libtiff's RGBA conversion does not take.
class ETifFrameKind : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How much of a frame the decoder holds at once.
struct TTifBandLimits {
    /// An output frame up to this size (as 32-bit pixels) goes out as one band.
    std::size_t WholeBytes = std::size_t(24) << 20;
    /// Else bands of about this size (at least one row) each.
    std::size_t BandBytes = std::size_t(4) << 20;
    /// The most that one read of the source (a row of tiles, or a band of strips of a YCbCr frame
    /// whose colours are subsampled) may decode to, as 32-bit pixels.
    std::size_t ReadBytes = std::size_t(32) << 20;
    /// The most that libtiff may allocate at once (a strip or tile buffer, a table of the file):
    /// a header that declares more fails with libtiff's reason instead.
    std::size_t LibraryBytes = std::size_t(64) << 20;
};

class TTifFrames {
public:
    explicit TTifFrames(const std::string& path, const TTifBandLimits& limits = {});
    ~TTifFrames();
    TTifFrames(const TTifFrames&) = delete;
    TTifFrames& operator=(const TTifFrames&) = delete;

    /// Receives each band of the output, top first, with the index of its first output row.
    using TBandSink = std::function<void(const QImage& band, uint32_t firstRow)>;

    /// Decodes frame index (0 = first) reduced to width x height pixels (each side at least 1 and
    /// at most the frame's own; larger values are held at the frame's), grey when grey is set, and
    /// hands the bands to sink. failure begins the text of every error.
    void Decode(
        int index, uint32_t width, uint32_t height, bool grey, const TBandSink& sink, const std::string& failure);

private:
    struct TFile;
    std::unique_ptr<TFile> m_file;
    TTifBandLimits m_limits;
};

} // namespace pb
