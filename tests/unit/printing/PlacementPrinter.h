#pragma once

#include "GuiApplication.h"
#include "TestPictures.h"
#include "printing/printer/AppPrinters.h"

#include <QColor>
#include <QFont>
#include <QImage>

#include <stdexcept>
#include <string>
#include <vector>

namespace pb::test {

/// One drawing the canvas was asked for, with the page it went to (1 = first).
struct TDrawing {
    int page = 0;
    TRect rect;
    QImage image;
    /// PDF placements: the 0-based page and its quarter turns; -1 for pictures.
    int pdfPage = -1;
    int rotation = 0;
};

/// The width of text when every character (code point) is advance wide.
inline double FixedAdvanceWidth(const std::string& text, double advance)
{
    return advance * double(QString::fromStdString(text).toUcs4().size());
}

/// A text the canvas was asked to draw: the page (1 = first), the top-left corner of its line in
/// printer pixels and the text.
struct TTextDrawing {
    int page = 0;
    int32_t x = 0, y = 0;
    std::string text;
};

/// A canvas that records what is drawn on it instead of drawing. Sheets follow the spooler's
/// rules: a page that is begun while one is open adds no sheet. Texts are as wide as their
/// characters (code points) times TextAdvance.
class TRecordingCanvas : public TPrinterCanvas {
public:
    using TPrinterCanvas::TPrinterCanvas;
    void BeginPage() override
    {
        TPrinterCanvas::BeginPage();
        if (!m_pageOpen)
            ++Pages;
        m_pageOpen = true;
    }
    void EndPage() override
    {
        TPrinterCanvas::EndPage();
        m_pageOpen = false;
    }
    void SetFont(const QFont& font, const QColor& color) override
    {
        Font = font;
        Color = color;
    }
    double TextWidth(const std::string& text) override
    {
        CheckPrinting();
        return FixedAdvanceWidth(text, TextAdvance);
    }
    void TextOut(int32_t x, int32_t y, const std::string& text) override
    {
        Changing();
        Texts.push_back({ Pages, x, y, text });
    }
    void StretchDraw(const TRect& rect, const QImage& image) override
    {
        Changing();
        Drawings.push_back({ Pages, rect, image });
    }
    void DrawPdfPage(const TPdfPagePlacement& placement) override
    {
        Changing();
        Drawings.push_back({ Pages, placement.Rect, {}, placement.PageIndex, placement.Rotation });
    }
    int Pages = 0;
    std::vector<TDrawing> Drawings;
    std::vector<TTextDrawing> Texts;
    double TextAdvance = 10;
    QFont Font;
    QColor Color;

private:
    bool m_pageOpen = false;
};

/// A printer with one paper whose rectangles and resolutions the test sets; the document steps
/// and orientation changes go to Log, and the canvas records its drawings.
class TPlacementPrinter : public TPrinter {
public:
    TPlacementPrinter()
    {
        // A4 at 600 dpi with a printable area of 4800 x 6814 pixels.
        Rect.PhysicalRect = { 0, 0, 4961, 7016 };
        Rect.WorkRect = { 80, 101, 4880, 6915 };
    }
    ~TPlacementPrinter() override { Destroy(); }

    TRecordingCanvas& Recorder() { return static_cast<TRecordingCanvas&>(Canvas()); }

    int32_t Xdpi = 600, Ydpi = 600;
    TPaperRect Rect;
    TPrinterOrientation Orient = 0;
    /// Whether landscape (orientation 1 or 3) turns the rectangles.
    bool TurnsWithOrientation = false;
    /// How often the spooler was asked for a job by its title.
    int JobLookups = 0;
    std::vector<std::string> Log;

protected:
    void DoEnumPrinters(TPrinterList& list) override { list.Add("Test", nullptr); }
    int32_t DoSetPrinter(const std::string&) override { return 0; }
    void DoEnumPapers(TNamedIdList& list) override { list = { { "Test", 1 } }; }
    std::string DoGetPaperName() override { return "Test"; }
    std::string DoGetDefaultPaperName() override { return "Test"; }
    int32_t DoGetPaperRect(const std::string&, TPaperRect& rect) override
    {
        rect = Rect;
        if (TurnsWithOrientation && (Orient == 1 || Orient == 3)) {
            // The sheet turned a quarter: sides exchanged, margins turned (left from the bottom).
            const TRect& w = Rect.WorkRect;
            const int32_t W = Rect.PhysicalRect.Right, H = Rect.PhysicalRect.Bottom;
            const int32_t l = w.Left, t = w.Top, r = W - w.Right, b = H - w.Bottom;
            rect.PhysicalRect = { 0, 0, H, W };
            rect.WorkRect = { b, l, H - t, W - r };
        }
        return 0;
    }
    int32_t GetXDPI() override { return Xdpi; }
    int32_t GetYDPI() override { return Ydpi; }
    TPrinterOrientation DoGetOrientation() override { return Orient; }
    void DoSetOrientation(TPrinterOrientation o) override
    {
        Orient = o;
        Log.push_back("orientation " + std::to_string(o));
    }
    void DoBeginDoc() override { Log.push_back("BeginDoc"); }
    int32_t DoEndDoc(bool aborted) override
    {
        Log.push_back(aborted ? "Abort" : "EndDoc");
        return aborted ? 0 : 7;
    }
    std::unique_ptr<TPrinterCanvas> CreateCanvas() override { return std::make_unique<TRecordingCanvas>(this); }
    uint32_t DoFindActiveJob(const std::string&, int64_t) override
    {
        ++JobLookups;
        return 0;
    }
};

} // namespace pb::test
