/*
 * Turns unrounded sizes in printer pixels into whole-pixel rectangles. The checking functions
 * refuse unusable input, SetPlacementArea fills in the area of a TBoxPlacementInput, and PlaceBox
 * computes the rectangle. PlaceBox divides by the box's sides when fitting, so CheckBoxSize has to
 * have accepted the box before.
 */
#include "printing/printer/Placement.h"

#include "printing/printer/CustomPaperSize.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pb {

namespace {

bool Within(double value, double limit)
{
    // False for NaN as well.
    return value >= -limit && value <= limit;
}

} // namespace

int32_t Nearest(double value)
{
    const double rounded = std::nearbyint(value);
    // Tested before the cast, since converting an out-of-range double to int32_t is undefined
    // behaviour. The limit is symmetric, so -2147483648 is refused although it would fit.
    if (!Within(rounded, std::numeric_limits<int32_t>::max()))
        throw std::range_error("Invalid values: a size or position is out of range");
    return static_cast<int32_t>(rounded);
}

int32_t CheckedPixels(double value, const std::string& what)
{
    if (!Within(value, kMaxPixels))
        throw std::range_error("Invalid values: " + what + " is out of range");
    return Nearest(value);
}

void CheckBoxSize(double width, double height, const std::string& what)
{
    for (const double side : { width, height }) {
        // Negated so that NaN is refused too. 0.5 rounds to the even 0 and fails, 0.6 rounds to 1
        // and passes.
        if (!(std::nearbyint(side) >= 1))
            throw std::range_error("Invalid values: " + what + " has no size");
        CheckedPixels(side, what);
    }
}

TPixelSize CustomPaperPixels(const TCustomPaperSize& paper, double xdpi, double ydpi)
{
    TCustomPaperSize inches = paper;
    inches.ConvertTo(TCustomPaperSize::Inches);
    const TPixelSize size { xdpi * inches.Width, ydpi * inches.Height };
    CheckedPixels(size.Width, "the custom paper size");
    CheckedPixels(size.Height, "the custom paper size");
    return size;
}

void SetPlacementArea(TBoxPlacementInput& in, const TPixelSize* custom, int32_t pageWidth, int32_t pageHeight)
{
    in.CustomPaper = custom != nullptr;
    in.AvailWidth = custom ? custom->Width : pageWidth;
    in.AvailHeight = custom ? custom->Height : pageHeight;
    in.PageWidth = pageWidth;
}

TBoxPlacement PlaceBox(const TBoxPlacementInput& in)
{
    TBoxPlacement r;
    if (in.Fit) {
        const double sx = in.AvailWidth / in.BoxWidth, sy = in.AvailHeight / in.BoxHeight;
        // A box of 2000 x 1000 on an area of 1000 x 800 has the ratios 0.5 and 0.8; 0.5 wins and
        // gives 1000 x 500 at Y 150.
        const double scale = sy < sx ? sy : sx;
        r.Width = Nearest(in.BoxWidth * scale);
        r.Height = Nearest(in.BoxHeight * scale);
        r.Y = Nearest((in.AvailHeight - r.Height) * 0.5);
        r.X = in.CustomPaper ? Nearest((in.PageWidth - r.Width) * 0.5) : Nearest((in.AvailWidth - r.Width) * 0.5);
        return r;
    }
    r.Width = Nearest(in.BoxWidth);
    r.Height = Nearest(in.BoxHeight);
    if (in.CustomPaper)
        r.X = Nearest((in.PageWidth - in.AvailWidth) * 0.5);
    if (in.AutoCenter) {
        // Added to the custom area's own offset: page width 5000, area 3000 and box 1000 give 1000
        // + 1000 = 2000.
        r.X += Nearest((in.AvailWidth - r.Width) * 0.5);
        r.Y += Nearest((in.AvailHeight - r.Height) * 0.5);
    }
    return r;
}

} // namespace pb
