#include "printing/CustomPaperSize.h"

#include <charconv>
#include <regex>
#include <stdexcept>

namespace pb {

namespace {

const std::regex& Pattern()
{
    static const std::regex pattern(R"(^Custom\.([0-9]+(\.[0-9]+)?)x([0-9]+(\.[0-9]+)?)(mm|cm|in)?$)");
    return pattern;
}

/// Decimal text with "." as the separator, whatever the locale says.
double ParseNumber(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("Invalid custom paper format");
    return value;
}

/// Size of one unit in millimetres.
double UnitInMm(int32_t unit)
{
    return unit == TCustomPaperSize::Millimeters ? 1.0 : unit == TCustomPaperSize::Centimeters ? 10.0 : 25.4;
}

} // namespace

bool TCustomPaperSize::IsCustom(const std::string& text)
{
    return std::regex_match(text, Pattern());
}

TCustomPaperSize::TCustomPaperSize(const std::string& text)
{
    std::smatch match;
    if (!std::regex_match(text, match, Pattern()))
        throw std::invalid_argument("Invalid custom paper format");
    Units = Inches;
    Width = ParseNumber(match[1].str());
    Height = ParseNumber(match[3].str());
    if (match[5].str() == "mm")
        Units = Millimeters;
    else if (match[5].str() == "cm")
        Units = Centimeters;
}

void TCustomPaperSize::ConvertTo(int32_t unit)
{
    if (unit == Units || unit < 0 || unit > 2 || Units < 0 || Units > 2)
        return;
    // The table's factors: mm to cm is a tenth, to inches 1/25.4; cm to inches 1/2.54.
    const double from = UnitInMm(Units), to = UnitInMm(unit);
    if (from > to) {
        Width *= from / to;
        Height *= from / to;
    } else {
        Width /= to / from;
        Height /= to / from;
    }
    Units = unit;
}

} // namespace pb
