#include "scanning/ClientScanJobParser.h"

#include "core/AppUtils.h"
#include "core/Branding.h"

#include <FreeImage.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_pages.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace pb {

namespace {

// A JSON integer cut to its low 32 bits, as a 32-bit field keeps it; other kinds give the default.
int32_t Int32Of(const Json& data, const char* key, int32_t fallback)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number_integer())
        return fallback;
    const int64_t value = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool BoolOf(const Json& data, const char* key, bool fallback)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string StringOf(const Json& data, const char* key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};
using Memory = std::unique_ptr<FIMEMORY, MemoryDeleter>;

struct PdfDeleter {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};

// libharu reports failures through this callback; the first one is kept and the caller checks it.
void RecordPdfError(HPDF_STATUS error, HPDF_STATUS detail, void* userData)
{
    auto* status = static_cast<HPDF_STATUS*>(userData);
    if (*status == HPDF_OK)
        *status = error != HPDF_OK ? error : detail;
}

// Sets a document information entry as a PDF text string: a literal for printable ASCII, else
// UTF-16BE, which goes in as bytes (hexadecimal in the file) since it holds zero bytes.
void SetInfoText(HPDF_Doc pdf, HPDF_InfoType type, const char* key, const std::string& text)
{
    const std::string bytes = PdfTextString(text);
    if (bytes == text) {
        HPDF_SetInfoAttr(pdf, type, text.c_str());
        return;
    }
    // The entry is made as text first, so that the information dictionary exists.
    if (HPDF_SetInfoAttr(pdf, type, "") != HPDF_OK)
        return;
    HPDF_Binary value = HPDF_Binary_New(
        pdf->mmgr, reinterpret_cast<HPDF_BYTE*>(const_cast<char*>(bytes.data())), static_cast<HPDF_UINT>(bytes.size()));
    if (value)
        HPDF_Dict_Add(pdf->info, key, value);
}

} // namespace

std::string PdfTextString(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
        return std::string(text);
    std::string out = "\xFE\xFF";
    const auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        const std::size_t length = lead < 0x80 ? 1
            : (lead & 0xE0) == 0xC0            ? 2
            : (lead & 0xF0) == 0xE0            ? 3
            : (lead & 0xF8) == 0xF0            ? 4
                                               : 0;
        static constexpr uint32_t kLeast[] = { 0, 0, 0x80, 0x800, 0x10000 };
        uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no characters either.
        if (!valid || cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            unit(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += length;
    }
    return out;
}

TClientScanJobParser::TClientScanJobParser(const Json& data)
{
    const Json& params = data.is_object() ? data : Json::object();
    const int32_t pixelMode = Int32Of(params, "pixel_mode", pmColor);
    m_resolution = Int32Of(params, "resolution", 0);
    const int32_t imageFormat = Int32Of(params, "output_image_format", ifJPG);
    m_scannerName = StringOf(params, "scanner_name");
    m_enableDuplex = BoolOf(params, "enable_duplex", false);
    m_enableFeeder = BoolOf(params, "enable_feeder", false);
    m_feederCount = Int32Of(params, "feeder_count", 1);
    m_jpgCompressionQuality = Int32Of(params, "jpg_compression_quality", 100);
    m_threshold = static_cast<uint8_t>(Int32Of(params, "threshold", 128) & 0xFF);
    m_dither = Int32Of(params, "dither", 0);
    m_pdfTitle = StringOf(params, "pdf_title");

    if (m_scannerName.empty())
        throw std::invalid_argument(kScannerNameRequired);
    // Negative modes and formats would scan in an unasked-for way; they are refused like values
    // above the highest one.
    if (pixelMode < pmGrayscale || pixelMode > pmBlackAndWhite)
        throw std::invalid_argument(kInvalidPixelMode);
    // No device scans at zero or fewer dots per inch (backends clamp such values silently).
    if (m_resolution <= 0)
        throw std::invalid_argument(kResolutionRequired);
    if (imageFormat < ifJPG || imageFormat > ifPDF)
        throw std::invalid_argument(kInvalidImageFormat);
    // FreeImage has seven dither algorithms and crashes on any other number.
    if (m_dither > 7)
        throw std::invalid_argument(kInvalidDither);
    // Refused here rather than after the scan, when every page's PDF would fail.
    if (PdfTextString(m_pdfTitle).size() > kMaxPdfStringBytes)
        throw std::invalid_argument(kInvalidPdfTitle);
    m_pixelColorMode = static_cast<TPixelMode>(pixelMode);
    m_imageFormat = static_cast<TImageFormat>(imageFormat);
}

std::string ConvertScannedImage(std::string_view image, int format, int dither, uint8_t threshold, int flags)
{
    if (image.empty() || dither > 7)
        return {};
    Memory input(FreeImage_OpenMemory(
        reinterpret_cast<BYTE*>(const_cast<char*>(image.data())), static_cast<DWORD>(image.size())));
    if (!input)
        return {};
    const FREE_IMAGE_FORMAT inputFormat = FreeImage_GetFileTypeFromMemory(input.get(), 0);
    if (inputFormat == FIF_UNKNOWN)
        return {};
    Bitmap bitmap(FreeImage_LoadFromMemory(inputFormat, input.get(), 0));
    input.reset();
    if (!bitmap)
        return {};

    if (dither >= 0) {
        Bitmap reduced(dither == 0 ? FreeImage_Threshold(bitmap.get(), threshold)
                                   : FreeImage_Dither(bitmap.get(), static_cast<FREE_IMAGE_DITHER>(dither - 1)));
        if (!reduced)
            return {};
        bitmap = std::move(reduced);
        // JPEG has no one-bit form: the black-and-white page goes out as 8-bit grey.
        if (format == FIF_JPEG) {
            Bitmap grey(FreeImage_ConvertTo8Bits(bitmap.get()));
            if (!grey)
                return {};
            bitmap = std::move(grey);
        }
    }

    Memory output(FreeImage_OpenMemory(nullptr, 0));
    if (!output || !FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(format), bitmap.get(), output.get(), flags))
        return {};
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(output.get(), &data, &size))
        return {};
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string ImageToPdf(std::string_view png, int xDpi, int yDpi, const std::string& title)
{
    if (png.empty())
        return {};
    if (xDpi <= 0 || yDpi <= 0)
        throw std::runtime_error("Invalid resolution for the PDF page");

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);

    HPDF_STATUS status = HPDF_OK;
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, PdfDeleter> pdf(HPDF_New(RecordPdfError, &status));
    if (!pdf)
        throw std::runtime_error("Could not create the PDF document");

    char stamp[32];
    std::strftime(stamp, sizeof stamp, "Scan-%Y-%m-%d-%H-%M-%S", &local);
    const std::string documentTitle = title.empty() ? std::string(stamp) : title;
    const std::string producer = Branding().productName + " " + GetVersionString();
    SetInfoText(pdf.get(), HPDF_INFO_TITLE, "Title", documentTitle);
    SetInfoText(pdf.get(), HPDF_INFO_AUTHOR, "Author", Branding().companyName);
    SetInfoText(pdf.get(), HPDF_INFO_PRODUCER, "Producer", producer);
    SetInfoText(pdf.get(), HPDF_INFO_CREATOR, "Creator", Branding().productName);
    HPDF_Date date {};
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minutes = local.tm_min;
    date.seconds = local.tm_sec;
    const long offset = local.tm_gmtoff;
    date.ind = offset == 0 ? 'Z' : (offset > 0 ? '+' : '-');
    date.off_hour = static_cast<HPDF_INT>(std::labs(offset) / 3600);
    date.off_minutes = static_cast<HPDF_INT>(std::labs(offset) % 3600 / 60);
    HPDF_SetInfoDateAttr(pdf.get(), HPDF_INFO_CREATION_DATE, date);
    HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_IMAGE);
    if (status != HPDF_OK)
        throw std::runtime_error("Could not write the PDF document information");

    HPDF_Image image = HPDF_LoadPngImageFromMem(
        pdf.get(), reinterpret_cast<const HPDF_BYTE*>(png.data()), static_cast<HPDF_UINT>(png.size()));
    if (!image || status != HPDF_OK)
        throw std::runtime_error("The scanned image is not a readable PNG image");
    const double width = HPDF_Image_GetWidth(image);
    const double height = HPDF_Image_GetHeight(image);
    // nearbyint rounds in the default mode: to nearest, halves to the even neighbour.
    // A page never shrinks to nothing: a sliver of a scan still gets one point.
    const double pageWidth = std::max(1.0, std::nearbyint(width / xDpi * 72.0));
    const double pageHeight = std::max(1.0, std::nearbyint(height / yDpi * 72.0));

    HPDF_Page page = HPDF_AddPage(pdf.get());
    // The media box is set directly: HPDF_Page_SetWidth refuses pages under 3 points, and a tiny
    // scan at a high resolution is smaller than that.
    HPDF_Page_SetBoxValue(page, "MediaBox", 2, static_cast<HPDF_REAL>(pageWidth));
    HPDF_Page_SetBoxValue(page, "MediaBox", 3, static_cast<HPDF_REAL>(pageHeight));
    HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(pageWidth), static_cast<HPDF_REAL>(pageHeight));
    if (status != HPDF_OK || HPDF_SaveToStream(pdf.get()) != HPDF_OK)
        throw std::runtime_error("Could not write the PDF document");

    HPDF_ResetStream(pdf.get());
    std::string bytes(HPDF_GetStreamSize(pdf.get()), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    const HPDF_STATUS read = HPDF_ReadFromStream(pdf.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    if (read != HPDF_OK && read != HPDF_STREAM_EOF)
        throw std::runtime_error("Could not write the PDF document");
    bytes.resize(size);
    return bytes;
}

} // namespace pb
