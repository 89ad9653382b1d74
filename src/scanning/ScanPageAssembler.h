#pragma once

#include "platform/ScannerSource.h"

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pb {

struct FreeImageDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
/// A FreeImage bitmap with its owner.
using TPageBitmap = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

/// Builds one page from the frames a scanner delivers: grey or RGB frames, or the red, green and
/// blue frames of a three-pass scan; 1, 8 or 16 bits per sample; lines padded beyond their pixels;
/// a line count known only at the end of the frame. The page is 8-bit grey or 24-bit colour
/// (16-bit samples keep their high byte; 1-bit grey gives black and white). With a known line
/// count the samples go straight into the page's bitmap, so a page costs one raw frame of memory.
/// One thread at a time.
class TScanPageAssembler {
public:
    /// Starts a frame; throws std::runtime_error for a layout that cannot be read (depth, sizes,
    /// a colour frame after a grey one).
    void BeginFrame(const TScanParameters& parameters);
    /// Adds bytes of the current frame in any chunking; an incomplete last line is dropped.
    void Write(const uint8_t* data, size_t size);
    /// Ends the current frame.
    void EndFrame();
    /// The page after the last frame; throws std::runtime_error when no line arrived.
    TPageBitmap TakePage();

private:
    uint8_t* Row(int y);
    void ConvertLine(const uint8_t* line, uint8_t* row) const;

    TScanParameters m_frame;
    int m_width = 0;
    int m_channels = 0; // 1 grey, 3 colour
    int m_lines = -1; // known height, or -1 while growing
    int m_frameLine = 0; // lines of the current frame so far
    int m_height = 0; // lines of the page so far
    TPageBitmap m_bitmap; // when the height is known
    std::vector<uint8_t> m_grown; // rows top-down, when it is not
    std::vector<uint8_t> m_line; // the line being filled
};

/// Reads every frame of the page that handle.Start() has begun (starting the further frames of a
/// three-pass page) and assembles it. Scanner errors (EScannerError) and layout errors
/// (std::runtime_error) reach the caller. The scanner's owner thread.
TPageBitmap ReadScannedPage(ScannerHandle& handle);

} // namespace pb
