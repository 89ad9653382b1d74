#include "printing/printer/CustomPaperSize.h"

#include <charconv>
#include <stdexcept>

namespace pb {

namespace {

/// The parts of a custom paper name, found by matching the whole text against
/// ^Custom\.([0-9]+(\.[0-9]+)?)x([0-9]+(\.[0-9]+)?)(mm|cm|in)?$ (by hand: libstdc++'s regex
/// costs more than the match and trips -Wmaybe-uninitialized in sanitizer builds).
struct TParts {
    std::string width, height, unit;
};

/// One number of the pattern at text[at...]: digits, optionally "." and digits. Returns its end,
/// or npos when there is none.
std::size_t NumberEnd(const std::string& text, std::size_t at)
{
    auto digitsEnd = [&](std::size_t from) {
        std::size_t i = from;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i;
    };
    std::size_t end = digitsEnd(at);
    if (end == at)
        return std::string::npos;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = digitsEnd(end + 1);
        if (fraction == end + 1)
            return std::string::npos;
        end = fraction;
    }
    return end;
}

bool Match(const std::string& text, TParts* parts)
{
    static const std::string prefix = "Custom.";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t widthEnd = NumberEnd(text, prefix.size());
    if (widthEnd == std::string::npos || widthEnd >= text.size() || text[widthEnd] != 'x')
        return false;
    const std::size_t heightEnd = NumberEnd(text, widthEnd + 1);
    if (heightEnd == std::string::npos)
        return false;
    const std::string unit = text.substr(heightEnd);
    if (!unit.empty() && unit != "mm" && unit != "cm" && unit != "in")
        return false;
    if (parts)
        *parts = { text.substr(prefix.size(), widthEnd - prefix.size()),
            text.substr(widthEnd + 1, heightEnd - widthEnd - 1), unit };
    return true;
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
    return Match(text, nullptr);
}

TCustomPaperSize::TCustomPaperSize(const std::string& text)
{
    TParts parts;
    if (!Match(text, &parts))
        throw std::invalid_argument("Invalid custom paper format");
    Units = Inches;
    Width = ParseNumber(parts.width);
    Height = ParseNumber(parts.height);
    if (parts.unit == "mm")
        Units = Millimeters;
    else if (parts.unit == "cm")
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
