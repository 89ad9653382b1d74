#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pb::test {

/// The page sizes (points) of the pages of a PDF as Qt writes it (an uncompressed page tree with a
/// "/MediaBox [0 0 w h]" per page), in file order.
inline std::vector<std::pair<double, double>> PdfPageSizes(const std::string& pdf)
{
    std::vector<std::pair<double, double>> sizes;
    static const std::string key = "/MediaBox [0 0 ";
    for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
        std::size_t used = 0;
        const std::string rest = pdf.substr(at + key.size(), 64);
        const double width = std::stod(rest, &used);
        const double height = std::stod(rest.substr(used));
        sizes.emplace_back(width, height);
    }
    return sizes;
}

} // namespace pb::test
