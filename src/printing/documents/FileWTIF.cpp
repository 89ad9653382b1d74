#include "printing/documents/FileWTIF.h"

#include "printing/documents/FreeImageBitmap.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/TifFrames.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pb {

struct TFileWTIF::TMultiBitmap {
    /// The file opened for the frames' headers only: a frame's size is checked before its pixels
    /// are decoded.
    FIMULTIBITMAP* headers = nullptr;
    ~TMultiBitmap()
    {
        if (headers)
            FreeImage_CloseMultiBitmap(headers, 0);
    }
    /// The frames' pixels, decoded a band at a time.
    std::unique_ptr<TTifFrames> frames;
};

namespace {

/// A locked frame, unlocked without saving when it goes.
class TLockedFrame {
public:
    TLockedFrame(FIMULTIBITMAP* file, int index)
        : m_file(file)
        , m_frame(FreeImage_LockPage(file, index))
    {
    }
    ~TLockedFrame()
    {
        if (m_frame)
            FreeImage_UnlockPage(m_file, m_frame, FALSE);
    }
    TLockedFrame(const TLockedFrame&) = delete;
    TLockedFrame& operator=(const TLockedFrame&) = delete;
    FIBITMAP* Get() const { return m_frame; }

private:
    FIMULTIBITMAP* m_file;
    FIBITMAP* m_frame;
};

/// Qt's clockwise quarter turns of a FreeImage angle (degrees counter-clockwise).
QTransform TurnOf(int angle)
{
    return QTransform().rotate(angle == 90 ? 270 : angle == 270 ? 90 : angle);
}

/// Where rows [first, first + count) of an upright frame of rows rows go on the placed rectangle
/// once the frame is turned by angle (FreeImage degrees): a horizontal strip upright or upside
/// down, a vertical one turned. The edges are rounded the same way for neighbouring bands.
TRect BandRect(const TBoxPlacement& place, int angle, uint32_t first, uint32_t count, uint32_t rows)
{
    const auto edge
        = [rows](int32_t origin, int32_t size, uint32_t row) { return origin + Nearest(double(size) * row / rows); };
    switch (angle) {
    case 270: // a quarter clockwise: the top row goes to the right edge
        return { edge(place.X, place.Width, rows - first - count), place.Y, edge(place.X, place.Width, rows - first),
            place.Y + place.Height };
    case 90: // a quarter counter-clockwise: the top row goes to the left edge
        return { edge(place.X, place.Width, first), place.Y, edge(place.X, place.Width, first + count),
            place.Y + place.Height };
    case 180:
        return { place.X, edge(place.Y, place.Height, rows - first - count), place.X + place.Width,
            edge(place.Y, place.Height, rows - first) };
    default:
        return { place.X, edge(place.Y, place.Height, first), place.X + place.Width,
            edge(place.Y, place.Height, first + count) };
    }
}

} // namespace

TFileWTIF::TFileWTIF(std::string path, TPrinter& printer, TJobFileTIFInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
    , m_file(std::make_unique<TMultiBitmap>())
{
    // Only TIF: FreeImage would open any single picture as a file of one frame.
    if (FreeImageFormatOf(FilePath) == FIF_TIFF) {
        m_file->headers = FreeImage_OpenMultiBitmap(FIF_TIFF, FilePath.c_str(), FALSE, TRUE, FALSE, FIF_LOAD_NOPIXELS);
    }
    if (!m_file->headers)
        throw std::runtime_error("Could not load TIF file.");
    m_file->frames = std::make_unique<TTifFrames>(FilePath);
}

TFileWTIF::~TFileWTIF() = default;

int32_t TFileWTIF::GetPageCount()
{
    return m_file && m_file->headers ? FreeImage_GetPageCount(m_file->headers) : 0;
}

int TFileWTIF::AngleOfRotation(int rotation)
{
    switch (rotation) {
    case 1:
        return 270;
    case 2:
        return 180;
    case 3:
        return 90;
    default:
        return 0;
    }
}

uint32_t TFileWTIF::PrintPages(const std::vector<std::string>& pages)
{
    const bool custom = HasCustomPaperSize();
    TPixelSize paper;
    if (custom) {
        CustomPaperSize->ConvertTo(TCustomPaperSize::Inches);
        paper = CustomPaperPixels(*CustomPaperSize, Printer.XDPI(), Printer.YDPI());
    }
    return DrawInDocument(Printer, !pages.empty(), [&] {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const int32_t n = PageEntryNumber(pages[i]);
            if (n < 1 || n > GetPageCount())
                throw std::runtime_error("The TIF file has no frame " + pages[i] + ".");
            DrawFrame(n, custom ? &paper : nullptr);
            if (i + 1 < pages.size())
                Printer.NewPage();
        }
    });
}

void TFileWTIF::DrawFrame(int32_t n, const TPixelSize* customPaper)
{
    const std::string failure = "Could not load frame " + std::to_string(n) + " of the TIF file.";
    double fw = 0, fh = 0;
    uint32_t width = 0, height = 0;
    {
        const TLockedFrame header(m_file->headers, n - 1);
        if (!header.Get())
            throw std::runtime_error("Could not load TIF file.");
        width = FreeImage_GetWidth(header.Get());
        height = FreeImage_GetHeight(header.Get());
        CheckPicturePixels(width, height, failure);
        fw = std::nearbyint(double(width) * Printer.XDPI() / HorizontalDpi(header.Get()));
        fh = std::nearbyint(double(height) * Printer.YDPI() / VerticalDpi(header.Get()));
    }
    CheckBoxSize(fw, fh, "frame " + std::to_string(n) + " of the TIF file");
    bool turned = false;
    int angle = AngleOfRotation(m_info.Rotation);
    if (m_info.AutoRotate && m_info.Rotation == 0) {
        turned = fw > fh;
        angle = turned ? 90 : 0;
    } else {
        turned = m_info.Rotation == 1 || m_info.Rotation == 3;
    }
    TBoxPlacementInput in;
    in.BoxWidth = turned ? fh : fw;
    in.BoxHeight = turned ? fw : fh;
    SetPlacementArea(in, customPaper, Printer.PageWidth(), Printer.PageHeight());
    in.Fit = m_info.Sizing == 1;
    in.AutoCenter = m_info.AutoCenter;
    const TBoxPlacement place = PlaceBox(in);

    // The frame is decoded at no more pixels than its rectangle has at the printer's resolution
    // (never more than its own), a band of rows at a time; each band is turned and drawn in its
    // part of the rectangle. A frame of moderate size is one band, drawn as one picture.
    const int32_t across = turned ? place.Height : place.Width, down = turned ? place.Width : place.Height;
    const uint32_t outW = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(across, 1)), 1, width);
    const uint32_t outH = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(down, 1)), 1, height);
    try {
        m_file->frames->Decode(
            n - 1, outW, outH, m_info.Grayscale,
            [&](const QImage& band, uint32_t first) {
                const TRect rect = BandRect(place, angle, first, static_cast<uint32_t>(band.height()), outH);
                Printer.Canvas().StretchDraw(rect, angle == 0 ? band : band.transformed(TurnOf(angle)));
            },
            failure);
    } catch (const ETifFrameKind&) {
        if (uint64_t(width) * height > kMaxWholeFramePixels)
            throw std::runtime_error(failure + " A frame of its kind is decoded whole and may have at most "
                + std::to_string(kMaxWholeFramePixels) + " pixels; it has " + std::to_string(width) + " x "
                + std::to_string(height) + ".");
        DrawWholeFrame(n, place, angle);
    }
}

void TFileWTIF::DrawWholeFrame(int32_t n, const TBoxPlacement& place, int angle)
{
    QImage image;
    {
        FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_TIFF, FilePath.c_str(), FALSE, TRUE, FALSE, 0);
        if (!file)
            throw std::runtime_error("Could not load TIF file.");
        const std::unique_ptr<FIMULTIBITMAP, void (*)(FIMULTIBITMAP*)> closed(
            file, [](FIMULTIBITMAP* f) { FreeImage_CloseMultiBitmap(f, 0); });
        const TLockedFrame frame(file, n - 1);
        if (!frame.Get())
            throw std::runtime_error("Could not load TIF file.");
        // Only the copies that grey scale or turning need.
        FIBITMAP* drawn = frame.Get();
        TFreeImageBitmap converted;
        if (m_info.Grayscale) {
            converted.reset(FreeImage_ConvertToGreyscale(drawn));
            drawn = converted.get();
        }
        if (drawn && angle != 0) {
            converted.reset(FreeImage_Rotate(drawn, angle, nullptr));
            drawn = converted.get();
        }
        image = ToQImage(drawn);
    }
    if (image.isNull())
        throw std::runtime_error("Could not load TIF file.");
    Printer.Canvas().StretchDraw({ place.X, place.Y, place.X + place.Width, place.Y + place.Height }, image);
}

} // namespace pb
