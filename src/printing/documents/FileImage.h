#pragma once

// A picture file (any format FreeImage reads) printed as one drawn page. The picture is fitted to
// the printable area keeping its proportions, or drawn at the size, position and page orientation
// that its file name asks for ("PW=", "PH=", "PX=", "PY=" in inches, "PO=" L or P).
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::runtime_error "Could not load image file." before any document is started (with
// the picture's size added when it has more pixels than kMaxPicturePixels, read from its header
// before anything is decoded); a
// malformed number in the name (a lone ".") raises std::invalid_argument, and a size or position
// beyond any sheet (in the name, the custom paper or the picture's own size, or a picture of no
// size) std::range_error "Invalid values: ..." (Placement.h), also before printing; the printer
// layer's errors pass through (a document begun here is ended first).

#include "printing/documents/FileBase.h"

#include <optional>
#include <string>

namespace pb {

/// The options read from a file name (the part after the last "/"); absent keys and keys not
/// followed by a number read 0.
struct TImageNameOptions {
    double Width = 0, Height = 0, X = 0, Y = 0; ///< inches
    /// The character after "PO=" ('\0' when none).
    char Orientation = '\0';
};

/// Reads the options of the file name in path: the first occurrence of each key (case
/// sensitive), its number being the digits with at most one "." that follow it. Throws
/// std::invalid_argument when a number is only ".".
TImageNameOptions ReadImageNameOptions(const std::string& path);

class TFileImage : public TFileBase {
public:
    using TFileBase::TFileBase;

    /// Draws the picture on one page; the spooler job id when the document was begun here, 0
    /// inside a document that is already open (a file group).
    uint32_t PrintAll() override;
    int32_t GetPageCount() override { return 1; }
};

} // namespace pb
