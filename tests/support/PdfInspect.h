#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace pb::test {

/// The page sizes (points) of the pages of a PDF as Qt writes it (an uncompressed page tree), in
/// file order.
inline std::vector<std::pair<double, double>> PdfPageSizes(const std::string& pdf)
{
    std::vector<std::pair<double, double>> sizes;
    static const std::regex box(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), box); it != std::sregex_iterator(); ++it)
        sizes.emplace_back(std::stod((*it)[1].str()), std::stod((*it)[2].str()));
    return sizes;
}

} // namespace pb::test
