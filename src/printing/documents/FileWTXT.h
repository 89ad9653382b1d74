#pragma once

// A plain-text file printed with the descriptor's font, colour, margins, alignment and page
// orientation. The text is laid out into printed lines and pages once, the first time the page
// count or the pages are asked for: measured on an off-screen 96 dpi surface and scaled to the
// printer's resolution, broken greedily at word boundaries (or not at all for alignment 4) and
// justified when asked. Printing draws the lines of each listed page on a sheet of its own, as
// text (the spooled PDF keeps it searchable).
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: std::system_error when the file cannot be read, std::range_error "Invalid values: <key>
// is out of range" for a margin, custom paper or font size beyond any sheet (Placement.h), and
// std::runtime_error "Text does not fit on the page" when the margins and the line height leave
// no room for one line, all from the first page count or page-printing call, before any document
// is started; a list entry that is not a number raises std::invalid_argument (a document begun
// here is ended first); the printer layer's errors pass through.

#include "printing/documents/FileBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFont;

namespace pb {

class TJobFileTXTInfo;

/// A colour text ("#rrggbb", "rrggbb", "#rgb") as a colour in the red-low layout (red + green *
/// 256 + blue * 65536). A leading "#" is dropped; of the rest only the leading run of letters,
/// digits and underscores counts, and length receives its size (0 for an empty text). That run
/// must be 3 or 6 hexadecimal digits (3 digits are doubled), else defaultColor is returned.
uint32_t HexColorToColor(const std::string& text, int32_t& length, uint32_t defaultColor);

/// The words of a line as a delimited-text reader with a blank as delimiter and '"' as quote
/// reads them: characters up to code 32 separate words and disappear; a word that begins with a
/// quote runs to the next lone quote (it may hold blanks, a doubled quote stands for one, the
/// enclosing quotes go; without a closing quote it runs to the end of the line); a quote inside a
/// word that does not begin with one stays. Text right after a closing quote is a word of its own.
std::vector<std::string> SplitDelimitedWords(const std::string& line);

/// The lines of a text file's bytes: a UTF-8 or UTF-16 (either byte order) byte-order mark
/// selects that encoding and is dropped, anything else is read as UTF-8; lines end at CR, LF or
/// CR LF, and a break at the very end starts no further line. Returned as UTF-8.
std::vector<std::string> DecodeTextLines(const std::string& bytes);

/// Text is measured and drawn in pieces of at most this many bytes (cut at character boundaries),
/// so that a line of any length never has its whole layout held at once.
inline constexpr std::size_t kMeasuredPiece = 4096;

/// The width of text as measure gives it, summed over its pieces; the pieces after the sum has
/// passed limit are left unmeasured (the result is then only known to be above limit).
double MeasureInPieces(const std::string& text, double limit, const std::function<double(const std::string&)>& measure);

/// What the layout measures text with: sizes in pixels of a 96 dpi surface.
class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    /// The advance width of text (UTF-8).
    virtual double TextWidth(const std::string& text) = 0;
    /// The height of a line holding text.
    virtual double TextHeight(const std::string& text) = 0;
};

/// Measures with a font on an off-screen bitmap of 96 dots per inch.
std::unique_ptr<TTextMeasurer> MakeBitmapTextMeasurer(const QFont& font);

/// The font a text descriptor asks for: its family (the default family when empty), size in
/// points (the default size when not positive), bold, italic, underline and strike-through.
QFont TextFontOf(const TJobFileTXTInfo& info);

class TFileWTXT : public TFileBase {
public:
    /// Keeps the descriptor (borrowed); nothing is read yet (a custom paper size may still be
    /// handed over).
    TFileWTXT(std::string path, TPrinter& printer, TJobFileTXTInfo& info);
    ~TFileWTXT() override;

    /// Draws the lines of the listed pages (1 = first) in list order, one page per sheet. The job
    /// id when the document was begun here (also for an empty list: one blank sheet), 0 inside an
    /// open document (a file group).
    uint32_t PrintPages(const std::vector<std::string>& pages) override;
    /// The number of printed pages, at least 1 (the layout is built first).
    int32_t GetPageCount() override;

    /// Replaces the 96 dpi bitmap measurer of the layout (for tests); takes effect when the
    /// layout is built.
    void SetLayoutMeasurer(std::unique_ptr<TTextMeasurer> measurer) { m_measurer = std::move(measurer); }

    /// The layout, built on first use.
    const std::vector<std::string>& Lines();
    int32_t LineHeight();
    int32_t LinesPerPage();

private:
    struct TArea {
        int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
        int32_t AvailWidth = 0, AvailHeight = 0;
    };

    void LayoutPages();
    /// Margins and the page area in printer pixels, from the printer's current page.
    TArea PageArea();
    void AddWrapped(const std::string& line, int32_t availWidth);
    void Justify(std::string& line, int32_t availWidth);
    /// Draws a printed line at x, y; a line of more than one piece piece by piece, up to the
    /// page's right edge.
    void DrawInPieces(int32_t x, int32_t y, const std::string& text);

    TJobFileTXTInfo& m_info;
    std::unique_ptr<TTextMeasurer> m_measurer;
    bool m_laidOut = false;
    int32_t m_pageCount = 1;
    std::vector<std::string> m_lines;
    int32_t m_lineHeight = 0;
    int32_t m_linesPerPage = 0;
};

} // namespace pb
