#include "printing/printer/Placement.h"

#include <cmath>

namespace pb {

int32_t Nearest(double value)
{
    return static_cast<int32_t>(std::nearbyint(value));
}

TBoxPlacement PlaceBox(const TBoxPlacementInput& in)
{
    TBoxPlacement r;
    if (in.Fit) {
        const double sx = in.AvailWidth / in.BoxWidth, sy = in.AvailHeight / in.BoxHeight;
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
        r.X += Nearest((in.AvailWidth - r.Width) * 0.5);
        r.Y += Nearest((in.AvailHeight - r.Height) * 0.5);
    }
    return r;
}

} // namespace pb
