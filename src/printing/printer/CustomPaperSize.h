#pragma once

// A free paper size named as "Custom.<width>x<height>[mm|cm|in]" (inches without a unit): the
// recognition of such names, their parsing and the conversion between millimetres, centimetres
// and inches. Reentrant; no state beyond the object.

#include <cstdint>
#include <string>

namespace pb {

class TCustomPaperSize {
public:
    enum : int32_t { Millimeters = 0, Centimeters = 1, Inches = 2 };

    /// Whether the whole text is a custom paper name.
    static bool IsCustom(const std::string& text);
    /// Parses text; throws std::invalid_argument "Invalid custom paper format" when it is not a
    /// custom paper name.
    explicit TCustomPaperSize(const std::string& text);

    /// Converts width and height to unit (0 mm, 1 cm, 2 in); a unit outside 0..2 on either side,
    /// or the current one, changes nothing.
    void ConvertTo(int32_t unit);

    double Width = 0;
    double Height = 0;
    int32_t Units = Inches;
};

} // namespace pb
