#include "platform/linux/CupsSupport.h"

#include <cups/pwg.h>

#include <algorithm>

namespace pb::cups {

namespace {
constexpr int ConnectTimeoutMs = 5000;
} // namespace

SpoolError LastError()
{
    const char* text = cupsLastErrorString();
    return SpoolError(text && *text ? text : "Unknown print server error", static_cast<int>(cupsLastError()));
}

http_t* Connect()
{
    http_t* http
        = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, ConnectTimeoutMs, nullptr);
    if (!http)
        throw LastError();
    return http;
}

void ResolutionDpi(ipp_attribute_t* attr, int& x, int& y)
{
    ipp_res_t units = IPP_RES_PER_INCH;
    int yres = 0;
    const int xres = ippGetResolution(attr, 0, &yres, &units);
    // Dots per centimetre times 2.54 are dots per inch; adding 0.5 before the cast rounds to the
    // nearest whole number. 118 per centimetre gives 299.72 and so 300.
    const double factor = units == IPP_RES_PER_CM ? 2.54 : 1.0;
    x = static_cast<int>(xres * factor + 0.5);
    y = static_cast<int>(yres * factor + 0.5);
}

std::string Text(const char* text)
{
    return text ? text : "";
}

std::vector<TSpoolPaper> DestPapers(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    std::vector<TSpoolPaper> papers;
    const int count = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
        cups_size_t size {};
        if (!cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            continue;
        TSpoolPaper paper;
        paper.key = size.media;
        paper.width = size.width;
        paper.length = size.length;
        // The nominal size where the PWG table knows the key: PPD sizes come in points and
        // miss the nominal millimetres by a little (A4 20990 x 29704).
        if (pwg_media_t* pwg = pwgMediaForPWG(size.media)) {
            paper.name = pwg->ppd ? pwg->ppd : size.media;
            paper.width = pwg->width;
            paper.length = pwg->length;
        } else {
            paper.name = size.media;
        }
        paper.left = size.left;
        paper.top = size.top;
        paper.right = size.right;
        paper.bottom = size.bottom;
        const bool hasMargins = paper.left || paper.top || paper.right || paper.bottom;
        auto same
            = std::find_if(papers.begin(), papers.end(), [&](const TSpoolPaper& p) { return p.name == paper.name; });
        if (same == papers.end())
            papers.push_back(paper);
        else if (hasMargins && !(same->left || same->top || same->right || same->bottom))
            *same = paper; // of equal names the first with margins
    }
    return papers;
}

std::vector<TSpoolBin> DestBins(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    std::vector<TSpoolBin> bins;
    ipp_attribute_t* sources = cupsFindDestSupported(http, dest, info, "media-source");
    for (int i = 0, n = sources ? ippGetCount(sources) : 0; i < n; ++i) {
        const std::string keyword = Text(ippGetString(sources, i, nullptr));
        if (keyword.empty())
            continue;
        const char* name = cupsLocalizeDestValue(http, dest, info, "media-source", keyword.c_str());
        bins.push_back({ name && *name ? name : keyword, keyword });
    }
    return bins;
}

void DestResolution(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int& x, int& y)
{
    if (ipp_attribute_t* resolution = cupsFindDestDefault(http, dest, info, "printer-resolution"))
        ResolutionDpi(resolution, x, y);
}

bool DestTwoSided(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    // Either two-sided value in sides-supported counts.
    return cupsCheckDestSupported(http, dest, info, CUPS_SIDES, CUPS_SIDES_TWO_SIDED_PORTRAIT) != 0
        || cupsCheckDestSupported(http, dest, info, CUPS_SIDES, CUPS_SIDES_TWO_SIDED_LANDSCAPE) != 0;
}

} // namespace pb::cups
