#pragma once

// The arithmetic of drawn printing: rounding to whole printer pixels and the placement of a page
// or picture box on the printable area (actual size or fitted, centred or not, custom paper).
// Every placement formula of the document types rounds through Nearest, so a half always goes to
// the even neighbour, as the spooler's own sheet rectangles do.
//
// Pure functions; any thread.

#include <cstdint>

namespace pb {

/// value rounded to the nearest integer, a half to the even neighbour (std::nearbyint under the
/// default rounding mode).
int32_t Nearest(double value);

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

/// Fit: the box scaled by the smaller of the two ratios (the width's when they are equal) and
/// centred on both axes (horizontally on PageWidth with custom paper), whatever AutoCenter says.
/// Actual size: the box rounded at the origin (the custom area centred on PageWidth), then moved
/// to the centre of the area when AutoCenter is set.
TBoxPlacement PlaceBox(const TBoxPlacementInput& in);

} // namespace pb
