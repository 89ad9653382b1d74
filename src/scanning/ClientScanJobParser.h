#pragma once

#include "core/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

/// Colour of a scan; the JSON integers are the ordinals.
enum TPixelMode : int { pmGrayscale = 0, pmColor = 1, pmBlackAndWhite = 2 };
/// Form of each delivered page; the JSON integers are the ordinals.
enum TImageFormat : int { ifJPG = 0, ifPNG = 1, ifTIFF = 2, ifPDF = 3 };

/// FreeImage's format numbers as ConvertScannedImage takes them.
inline constexpr int kFreeImageJpeg = 2;
inline constexpr int kFreeImagePng = 13;
inline constexpr int kFreeImageTiff = 18;

/// The parameters of one "scan_job" request, read and checked once; immutable afterwards, so a
/// copy may travel to the scanning thread. Any thread.
class TClientScanJobParser {
public:
    static constexpr const char* kScannerNameRequired = "Scanner name is required";
    static constexpr const char* kInvalidPixelMode = "Invalid pixel mode";
    static constexpr const char* kResolutionRequired = "Resolution is required";
    static constexpr const char* kInvalidImageFormat = "Invalid output image format";
    static constexpr const char* kInvalidDither
        = "Invalid dither: use 0 for the threshold, 1 to 7 for a dither algorithm";
    static constexpr const char* kInvalidPdfTitle
        = "Invalid PDF title: too long for the PDF document (at most 65535 bytes)";

    /// Reads the keys of the request's parameters (absent keys and values of another JSON kind
    /// take the defaults). Throws std::invalid_argument with the text of the first failed check, in
    /// this order: scanner name, pixel mode, resolution, output image format, dither, PDF title
    /// (its PdfTextString longer than kMaxPdfStringBytes).
    explicit TClientScanJobParser(const Json& data);

    TPixelMode PixelColorMode() const { return m_pixelColorMode; }
    int32_t Resolution() const { return m_resolution; }
    TImageFormat ImageFormat() const { return m_imageFormat; }
    const std::string& ScannerName() const { return m_scannerName; }
    bool EnableDuplex() const { return m_enableDuplex; }
    bool EnableFeeder() const { return m_enableFeeder; }
    /// 0 or less: every page the feeder holds.
    int32_t FeederCount() const { return m_feederCount; }
    /// The encoder uses its low 8 bits, as given.
    int32_t JpgCompressionQuality() const { return m_jpgCompressionQuality; }
    uint8_t Threshold() const { return m_threshold; }
    /// Negative: no reduction; 0: threshold; 1 to 7: FreeImage dither algorithm Dither - 1.
    int32_t Dither() const { return m_dither; }
    const std::string& PdfTitle() const { return m_pdfTitle; }

private:
    TPixelMode m_pixelColorMode = pmColor;
    int32_t m_resolution = 0;
    TImageFormat m_imageFormat = ifJPG;
    std::string m_scannerName;
    bool m_enableDuplex = false;
    bool m_enableFeeder = false;
    int32_t m_feederCount = 1;
    int32_t m_jpgCompressionQuality = 100;
    uint8_t m_threshold = 128;
    int32_t m_dither = 0;
    std::string m_pdfTitle;
};

/// Loads an encoded image (format detected from its bytes), reduces it to one bit per pixel
/// (dither 0: threshold; 1 to 7: FreeImage dither algorithm dither - 1; negative: no reduction)
/// and saves it in FreeImage format `format` with `flags`. A black-and-white JPEG is written
/// through 8-bit grey, since JPEG has no 1-bit form. Returns empty bytes when the image cannot
/// be loaded or saved, or when dither is above 7. Thread-safe.
std::string ConvertScannedImage(std::string_view image, int format, int dither, uint8_t threshold, int flags);

/// The longest string a PDF document of ours can hold, in bytes as written (the PDF writer's limit).
inline constexpr std::size_t kMaxPdfStringBytes = 65535;

/// The bytes of a PDF text string (document information) for a UTF-8 text: the text itself when
/// it is printable ASCII, otherwise UTF-16BE behind the byte-order mark FE FF (bytes that are not
/// UTF-8 become U+FFFD). Thread-safe.
std::string PdfTextString(std::string_view text);

/// A one-page PDF holding a PNG image over the whole page: page size from the pixels and the
/// resolution of each axis (points, rounded half to even), title (or "Scan-<date-time>" when
/// empty), author, producer, creator and creation date from the branding record and the clock,
/// written as PdfTextString. Empty input gives empty bytes; an image that cannot be read, a
/// resolution of 0 or less, or metadata too long for the document throws std::runtime_error.
/// Thread-safe.
std::string ImageToPdf(std::string_view png, int xDpi, int yDpi, const std::string& title);
/// The same at dpi on both axes.
inline std::string ImageToPdf(std::string_view png, int dpi, const std::string& title)
{
    return ImageToPdf(png, dpi, dpi, title);
}

} // namespace pb
