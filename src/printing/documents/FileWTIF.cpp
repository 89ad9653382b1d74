#include "printing/documents/FileWTIF.h"

#include "printing/documents/FreeImageBitmap.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"

#include <cmath>
#include <stdexcept>

namespace pb {

struct TFileWTIF::TMultiBitmap {
    FIMULTIBITMAP* handle = nullptr;
    /// The same file opened for the frames' headers only: a frame's size is checked before its
    /// pixels are decoded.
    FIMULTIBITMAP* headers = nullptr;
    ~TMultiBitmap()
    {
        for (FIMULTIBITMAP* h : { handle, headers })
            if (h)
                FreeImage_CloseMultiBitmap(h, 0);
    }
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

} // namespace

TFileWTIF::TFileWTIF(std::string path, TPrinter& printer, TJobFileTIFInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
    , m_file(std::make_unique<TMultiBitmap>())
{
    // Only TIF: FreeImage would open any single picture as a file of one frame.
    if (FreeImageFormatOf(FilePath) == FIF_TIFF) {
        m_file->handle = FreeImage_OpenMultiBitmap(FIF_TIFF, FilePath.c_str(), FALSE, TRUE, FALSE, 0);
        m_file->headers = FreeImage_OpenMultiBitmap(FIF_TIFF, FilePath.c_str(), FALSE, TRUE, FALSE, FIF_LOAD_NOPIXELS);
    }
    if (!m_file->handle || !m_file->headers)
        throw std::runtime_error("Could not load TIF file.");
}

TFileWTIF::~TFileWTIF() = default;

int32_t TFileWTIF::GetPageCount()
{
    return m_file && m_file->handle ? FreeImage_GetPageCount(m_file->handle) : 0;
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
            QImage image;
            TBoxPlacement place;
            {
                {
                    const TLockedFrame header(m_file->headers, n - 1);
                    if (!header.Get())
                        throw std::runtime_error("Could not load TIF file.");
                    CheckPicturePixels(FreeImage_GetWidth(header.Get()), FreeImage_GetHeight(header.Get()),
                        "Could not load frame " + std::to_string(n) + " of the TIF file.");
                }
                TLockedFrame frame(m_file->handle, n - 1);
                if (!frame.Get())
                    throw std::runtime_error("Could not load TIF file.");
                const double fw = std::nearbyint(
                    double(FreeImage_GetWidth(frame.Get())) * Printer.XDPI() / HorizontalDpi(frame.Get()));
                const double fh = std::nearbyint(
                    double(FreeImage_GetHeight(frame.Get())) * Printer.YDPI() / VerticalDpi(frame.Get()));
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
                SetPlacementArea(in, custom ? &paper : nullptr, Printer.PageWidth(), Printer.PageHeight());
                in.Fit = m_info.Sizing == 1;
                in.AutoCenter = m_info.AutoCenter;
                place = PlaceBox(in);

                // Only the copies that grey scale or turning need; an upright colour frame is read
                // straight into the QImage.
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
                if (image.isNull())
                    throw std::runtime_error("Could not load TIF file.");
            }
            Printer.Canvas().StretchDraw({ place.X, place.Y, place.X + place.Width, place.Y + place.Height }, image);
            if (i + 1 < pages.size())
                Printer.NewPage();
        }
    });
}

} // namespace pb
