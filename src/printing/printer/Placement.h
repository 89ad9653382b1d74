#pragma once

// The arithmetic of drawn printing: rounding to whole printer pixels and the placement of a page
// or picture box on the printable area (actual size or fitted, centred or not, custom paper).
// Every placement formula of the document types rounds through Nearest, so a half always goes to
// the even neighbour, as the spooler's own sheet rectangles do. Sizes and positions that a
// document supplies (margins, custom papers, sizes in file names, the sizes of its pages and
// pictures) are checked here before they are rounded, so that none can overflow the arithmetic.
//
// Pure functions; any thread. Errors: std::range_error "Invalid values: <what> ...".

#include <cstdint>
#include <string>

namespace pb {

class TCustomPaperSize;

/// value rounded to the nearest integer, a half to the even neighbour (std::nearbyint under the
/// default rounding mode). Throws std::range_error "Invalid values: a size or position is out of
/// range" for a value that is not a number or lies beyond the 32-bit range.
int32_t Nearest(double value);

/// The farthest from the printable origin, in printer pixels, that a size or position a document
/// supplies may reach: 2^24, some 700 m at 600 dpi. No sheet comes near it, and sums and
/// differences of a few such values stay far inside 32 bits.
inline constexpr double kMaxPixels = 16777216.0;

/// Nearest(value) for a size or position in printer pixels that a document supplies. Throws
/// std::range_error "Invalid values: <what> is out of range" when value is not a number or lies
/// beyond +-kMaxPixels.
int32_t CheckedPixels(double value, const std::string& what);

/// Checks the size of a page or picture in printer pixels before it is placed: throws
/// std::range_error "Invalid values: <what> has no size" when a side rounds to less than one pixel
/// (or is not a number), and "Invalid values: <what> is out of range" beyond kMaxPixels.
void CheckBoxSize(double width, double height, const std::string& what);

/// A size in printer pixels, unrounded.
struct TPixelSize {
    double Width = 0, Height = 0;
};

/// The area of a custom paper in printer pixels: its width in inches times xdpi, its height times
/// ydpi. Throws std::range_error "Invalid values: the custom paper size is out of range" when a
/// side lies beyond kMaxPixels.
TPixelSize CustomPaperPixels(const TCustomPaperSize& paper, double xdpi, double ydpi);

/// Where a box of bw x bh printer pixels goes on the area it may cover.
struct TBoxPlacementInput {
    double BoxWidth = 0, BoxHeight = 0;
    /// The area: the printable size, or the custom paper at printer resolution.
    double AvailWidth = 0, AvailHeight = 0;
    /// The printable width of the current paper (custom paper is centred on it).
    int32_t PageWidth = 0;
    bool CustomPaper = false;
    /// false: actual size; true: scaled by the smaller ratio and centred.
    bool Fit = false;
    bool AutoCenter = false;
};

/// A rectangle in printer pixels from the printable origin.
struct TBoxPlacement {
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TBoxPlacement&) const = default;
};

/// Sets the area of in: the custom paper when custom is set (centred on the printable width
/// pageWidth), else the printable area pageWidth x pageHeight.
void SetPlacementArea(TBoxPlacementInput& in, const TPixelSize* custom, int32_t pageWidth, int32_t pageHeight);

/// Fit: the box scaled by the smaller of the two ratios (the width's when they are equal) and
/// centred on both axes (horizontally on PageWidth with custom paper), whatever AutoCenter says.
/// Actual size: the box rounded at the origin (the custom area centred on PageWidth), then moved
/// to the centre of the area when AutoCenter is set.
TBoxPlacement PlaceBox(const TBoxPlacementInput& in);

} // namespace pb
