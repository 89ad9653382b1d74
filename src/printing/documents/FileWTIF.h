#pragma once

// A multi-page TIF file printed frame by frame: each listed frame's header is read with FreeImage
// (its size is checked and its resolution gives its size on paper), it is placed at its physical
// size or fitted to the printable area, turned as the descriptor asks, one frame per sheet. Its
// pixels are decoded by TTifFrames a band of rows at a time at no more pixels than its place has
// at the printer's resolution (never more than its own), grey when asked, and each band is turned
// and drawn in its part of the place; a frame of moderate size is one band, drawn as one picture.
// Frames of a kind that the band decoder does not take (samples of 32 bits or floating point) are
// decoded whole by FreeImage, up to kMaxWholeFramePixels.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::runtime_error "Could not load TIF file." from the constructor when the file is not
// a TIF that FreeImage and libtiff open; a custom paper beyond any sheet raises std::range_error
// "Invalid values: the custom paper size is out of range" before any document is started, and a
// frame of no size or beyond any sheet "Invalid values: frame <n> of the TIF file ..." before it
// is drawn, and a frame of more pixels than kMaxPicturePixels (or than kMaxWholeFramePixels when
// it is decoded whole) "Could not load frame <n> of the TIF file. ..." from its header, before its
// pixels are decoded; a frame whose data cannot be decoded "Could not load frame <n> of the TIF
// file. <libtiff's reason>" once the bands before it are drawn, and one of a kind that neither
// decoder reads "Could not load TIF file."; a list entry that is not a number raises
// std::invalid_argument; a document begun here is ended first in every case; the printer layer's
// errors pass through.

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TJobFileTIFInfo;
struct TBoxPlacement;
struct TPixelSize;

class TFileWTIF : public TFileBase {
public:
    /// Opens the file read-only (no frame cache kept in memory).
    TFileWTIF(std::string path, TPrinter& printer, TJobFileTIFInfo& info);
    ~TFileWTIF() override;

    /// Draws the listed frames (1 = first) in list order, one per sheet; each frame is released
    /// as soon as it is drawn. The job id when the document was begun here (Abort and 0 for an
    /// empty list), 0 inside an open document (a file group).
    uint32_t PrintPages(const std::vector<std::string>& pages) override;
    int32_t GetPageCount() override;

    /// The FreeImage angle (degrees counter-clockwise) of a descriptor rotation: 0 upright, 1 a
    /// quarter clockwise (270), 2 half (180), 3 a quarter counter-clockwise (90).
    static int AngleOfRotation(int rotation);

    /// The most pixels a frame that has to be decoded whole (samples of 32 bits or floating point)
    /// may have: 2^21, 24 MiB of floating-point colour.
    static constexpr uint64_t kMaxWholeFramePixels = uint64_t(1) << 21;

private:
    struct TMultiBitmap;

    /// Draws frame n (1 = first) in its place on the current sheet.
    void DrawFrame(int32_t n, const TPixelSize* customPaper);
    /// Draws frame n decoded whole by FreeImage into place: frames of a kind the band decoder does
    /// not take.
    void DrawWholeFrame(int32_t n, const TBoxPlacement& place, int angle);

    TJobFileTIFInfo& m_info;
    std::unique_ptr<TMultiBitmap> m_file;
};

} // namespace pb
