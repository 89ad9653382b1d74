#pragma once

// A multi-page TIF file printed frame by frame: each listed frame is read with FreeImage, turned
// grey and rotated as the descriptor asks, and drawn at its physical size (from its own
// resolution) or fitted to the printable area, one frame per sheet.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::runtime_error "Could not load TIF file." from the constructor when the file is not
// a TIF that FreeImage opens; a custom paper beyond any sheet raises std::range_error "Invalid
// values: the custom paper size is out of range" before any document is started, and a frame of no
// size or beyond any sheet "Invalid values: frame <n> of the TIF file ..." before it is drawn, and
// a frame of more pixels than kMaxPicturePixels "Could not load frame <n> of the TIF file. ..."
// from its header, before its pixels are decoded (a document begun here is ended first); a
// list entry that is not a number raises std::invalid_argument (a document begun here is ended
// first); the printer layer's errors pass through.

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TJobFileTIFInfo;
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

private:
    struct TMultiBitmap;

    /// Draws frame n (1 = first) in its place on the current sheet.
    void DrawFrame(int32_t n, const TPixelSize* customPaper);

    TJobFileTIFInfo& m_info;
    std::unique_ptr<TMultiBitmap> m_file;
};

} // namespace pb
