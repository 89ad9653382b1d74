#include "printing/documents/FileWTXT.h"

#include "core/AppUtils.h"
#include "core/FileUtils.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/Placement.h"
#include "printing/printer/PrinterTurns.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace pb {

namespace {

/// The text whose height is the line height: capitals, descenders and accents above capitals.
const char* const kHeightSample = "MOQqpj\xC3\x91\xC3\x93"; // "MOQqpjÑÓ"

bool IsWordCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsSeparator(char c)
{
    // Codes 0 to 32: blank, tab and the other control characters. Bytes of multi-byte UTF-8
    // sequences are all above 127, so the test holds byte by byte.
    return static_cast<unsigned char>(c) <= 32;
}

class TBitmapTextMeasurer : public TTextMeasurer {
public:
    explicit TBitmapTextMeasurer(const QFont& font)
        : m_surface(1, 1, QImage::Format_RGB32)
    {
        // 96 dots per inch: 3780 dots per metre reads back as 96.
        m_surface.setDotsPerMeterX(3780);
        m_surface.setDotsPerMeterY(3780);
        m_metrics = std::make_unique<QFontMetricsF>(font, &m_surface);
    }
    double TextWidth(const std::string& text) override
    {
        return m_metrics->horizontalAdvance(QString::fromStdString(text));
    }
    double TextHeight(const std::string& text) override
    {
        return m_metrics->size(Qt::TextSingleLine, QString::fromStdString(text)).height();
    }

private:
    QImage m_surface;
    std::unique_ptr<QFontMetricsF> m_metrics;
};

QColor ColorOf(const TJobFileTXTInfo& info)
{
    int32_t length = 0;
    const uint32_t c = HexColorToColor(info.Color, length, 0);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

uint32_t HexColorToColor(const std::string& text, int32_t& length, uint32_t defaultColor)
{
    length = 0;
    std::string rest = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (rest.empty())
        return defaultColor;
    std::size_t kept = 0;
    while (kept < rest.size() && IsWordCharacter(rest[kept]))
        ++kept;
    rest.resize(kept);
    length = static_cast<int32_t>(kept);
    if (kept != 3 && kept != 6)
        return defaultColor;
    for (const char c : rest)
        if (HexDigitValue(c) < 0)
            return defaultColor;
    uint32_t channels[3];
    for (int i = 0; i < 3; ++i) {
        if (kept == 6)
            channels[i] = uint32_t(HexDigitValue(rest[2 * i]) * 16 + HexDigitValue(rest[2 * i + 1]));
        else
            channels[i] = uint32_t(HexDigitValue(rest[i]) * 17);
    }
    return channels[0] + channels[1] * 256 + channels[2] * 65536;
}

namespace {

/// The next word of line from i on (SplitDelimitedWords), i left after it and its separators;
/// false when the line has no further word.
bool NextDelimitedWord(const std::string& line, std::size_t& i, std::string& word)
{
    const std::size_t n = line.size();
    while (i < n && IsSeparator(line[i]))
        ++i;
    if (i >= n)
        return false;
    word.clear();
    if (line[i] == '"') {
        // To the next lone quote; a doubled quote is one quote of the word.
        ++i;
        while (i < n) {
            if (line[i] == '"') {
                if (i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            word += line[i++];
        }
    } else {
        const std::size_t start = i;
        while (i < n && !IsSeparator(line[i]))
            ++i;
        word.assign(line, start, i - start);
    }
    return true;
}

/// The length of the first piece of text from start on that holds at most kMeasuredPiece bytes
/// and ends at a character boundary.
std::size_t PieceLength(const std::string& text, std::size_t start)
{
    std::size_t length = std::min(kMeasuredPiece, text.size() - start);
    // Back off continuation bytes of UTF-8 (10xxxxxx) so that no character is cut.
    while (
        start + length < text.size() && length > 1 && (static_cast<unsigned char>(text[start + length]) & 0xC0) == 0x80)
        --length;
    return length;
}

} // namespace

std::vector<std::string> SplitDelimitedWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    std::string word;
    while (NextDelimitedWord(line, i, word))
        words.push_back(word);
    return words;
}

double MeasureInPieces(const std::string& text, double limit, const std::function<double(const std::string&)>& measure)
{
    if (text.size() <= kMeasuredPiece)
        return measure(text);
    double width = 0;
    for (std::size_t at = 0; at < text.size() && width <= limit;) {
        const std::size_t length = PieceLength(text, at);
        width += measure(text.substr(at, length));
        at += length;
    }
    return width;
}

std::vector<std::string> DecodeTextLines(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    QString text;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        text = QString::fromUtf8(bytes.data() + 3, qsizetype(n - 3));
    } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        std::u16string units;
        units.reserve((n - 2) / 2);
        // An odd last byte is no character and is dropped.
        for (std::size_t i = 2; i + 1 < n; i += 2)
            units.push_back(little ? char16_t(b[i] | (b[i + 1] << 8)) : char16_t((b[i] << 8) | b[i + 1]));
        text = QString::fromUtf16(units.data(), qsizetype(units.size()));
    } else {
        text = QString::fromUtf8(bytes.data(), qsizetype(n));
    }

    std::vector<std::string> lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') {
            ++i;
            continue;
        }
        lines.push_back(text.mid(start, i - start).toStdString());
        i += (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
        start = i;
    }
    if (start < size)
        lines.push_back(text.mid(start).toStdString());
    return lines;
}

std::unique_ptr<TTextMeasurer> MakeBitmapTextMeasurer(const QFont& font)
{
    return std::make_unique<TBitmapTextMeasurer>(font);
}

QFont TextFontOf(const TJobFileTXTInfo& info)
{
    QFont font;
    if (!info.FontName.empty())
        font.setFamily(QString::fromStdString(info.FontName));
    if (info.FontSize > 0)
        font.setPointSize(info.FontSize);
    font.setBold(info.Bold);
    font.setItalic(info.Italic);
    font.setUnderline(info.Underline);
    font.setStrikeOut(info.Strikethrough);
    return font;
}

// ---------------------------------------------------------------------------------------------

TFileWTXT::TFileWTXT(std::string path, TPrinter& printer, TJobFileTXTInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
{
}

TFileWTXT::~TFileWTXT() = default;

int32_t TFileWTXT::GetPageCount()
{
    LayoutPages();
    return m_pageCount;
}

const std::vector<std::string>& TFileWTXT::Lines()
{
    LayoutPages();
    return m_lines;
}

int32_t TFileWTXT::LineHeight()
{
    LayoutPages();
    return m_lineHeight;
}

int32_t TFileWTXT::LinesPerPage()
{
    LayoutPages();
    return m_linesPerPage;
}

TFileWTXT::TArea TFileWTXT::PageArea()
{
    const double xdpi = Printer.XDPI(), ydpi = Printer.YDPI();
    TArea a;
    a.Left = CheckedPixels(xdpi * m_info.MarginLeft, "margin_left");
    a.Top = CheckedPixels(ydpi * m_info.MarginTop, "margin_top");
    a.Right = CheckedPixels(xdpi * m_info.MarginRight, "margin_right");
    a.Bottom = CheckedPixels(ydpi * m_info.MarginBottom, "margin_bottom");
    int32_t width = 0, height = 0;
    if (HasCustomPaperSize()) {
        const TPixelSize paper = CustomPaperPixels(*CustomPaperSize, xdpi, ydpi);
        width = Nearest(paper.Width);
        height = Nearest(paper.Height);
    } else {
        width = Printer.PageWidth();
        height = Printer.PageHeight();
    }
    a.AvailWidth = width - a.Left - a.Right;
    a.AvailHeight = height - a.Top - a.Bottom;
    return a;
}

void TFileWTXT::LayoutPages()
{
    if (m_laidOut)
        return;
    // The layout of a long text takes as long as drawing it: the GUI thread is served meanwhile,
    // with the printer object held for this job.
    const TPrinterHold hold(Printer);
    if (HasCustomPaperSize())
        CustomPaperSize->ConvertTo(TCustomPaperSize::Inches);
    // The file's bytes go as soon as they are decoded.
    const std::vector<std::string> source = [this] {
        const std::optional<std::string> bytes = ReadWholeFile(FilePath);
        if (!bytes)
            throw std::system_error(ENOENT, std::generic_category(), "Cannot read " + FilePath);
        return DecodeTextLines(*bytes);
    }();

    // The page size read below is then the one of the orientation that will be printed.
    Printer.SetOrientation(m_info.Orientation);
    if (!m_measurer)
        m_measurer = MakeBitmapTextMeasurer(TextFontOf(m_info));
    const double ydpi = Printer.YDPI();
    // At least one pixel: a pitch of 0 would put every line of the file on one page.
    const int32_t lineHeight
        = std::max(1, CheckedPixels(ydpi / 96.0 * m_measurer->TextHeight(kHeightSample), "font_size"));
    const TArea area = PageArea();
    // Margins larger than the page, or a line taller than the room between them: nothing can be
    // printed, and it is said before a document is started.
    if (area.AvailWidth <= 0 || area.AvailHeight < lineHeight)
        throw std::runtime_error("Text does not fit on the page");

    m_lines.clear();
    for (const std::string& line : source) {
        ServeTurn(Printer);
        if (m_info.Alignment == 4)
            m_lines.push_back(line);
        else
            AddWrapped(line, area.AvailWidth);
    }
    m_lineHeight = lineHeight;
    m_linesPerPage = area.AvailHeight / lineHeight;
    const auto count = static_cast<int64_t>(m_lines.size());
    m_pageCount = static_cast<int32_t>(std::max<int64_t>(1, (count + m_linesPerPage - 1) / m_linesPerPage));
    m_laidOut = true;
}

void TFileWTXT::AddWrapped(const std::string& line, int32_t availWidth)
{
    std::size_t at = 0;
    std::string cur, word;
    if (!NextDelimitedWord(line, at, cur)) {
        m_lines.emplace_back();
        return;
    }
    const double scale = Printer.XDPI() / 96.0;
    // Widths are measured in pieces and only as far as the line's room: a line of any length
    // costs the layout of a few pieces at a time.
    const auto fits = [&](const std::string& text) {
        const double width = MeasureInPieces(
            text, availWidth / scale, [this](const std::string& piece) { return m_measurer->TextWidth(piece); });
        // Rounded as a double: a long line of a large font may be wider than any pixel count.
        return std::nearbyint(scale * width) <= availWidth;
    };
    // A word wider than the line stands alone on its line, so nothing is added to it.
    bool curFits = fits(cur);
    while (NextDelimitedWord(line, at, word)) {
        if (curFits) {
            std::string candidate = cur + " " + word;
            if (fits(candidate)) {
                cur = std::move(candidate);
                continue;
            }
        }
        if (m_info.Alignment == 3)
            Justify(cur, availWidth);
        m_lines.push_back(std::move(cur));
        ServeTurn(Printer);
        cur = std::move(word);
        word = std::string();
        curFits = fits(cur);
    }
    // The last line of a paragraph is never justified.
    m_lines.push_back(std::move(cur));
}

void TFileWTXT::Justify(std::string& line, int32_t availWidth)
{
    // Only lines of several words are justified, and those fit the line's room.
    if (line.find(' ') == std::string::npos || line.size() > kMeasuredPiece)
        return;
    const double xdpi = Printer.XDPI();
    const double extra = availWidth - xdpi * m_measurer->TextWidth(line) / 96.0;
    const double space = xdpi * m_measurer->TextWidth(" ") / 96.0;
    if (space <= 0)
        return;
    const double count = std::floor(extra / space);
    // Spread from the left, one space after each gap in turn, starting over at the first gap.
    std::size_t p = 1;
    for (double k = 0; k < count; ++k) {
        std::size_t at = line.find(' ', p);
        if (at == std::string::npos)
            at = line.find(' ');
        line.insert(at, 1, ' ');
        p = at + 2;
    }
}

void TFileWTXT::DrawInPieces(int32_t x, int32_t y, const std::string& text)
{
    TPrinterCanvas& canvas = Printer.Canvas();
    if (text.size() <= kMeasuredPiece) {
        canvas.TextOut(x, y, text);
        return;
    }
    // A line longer than a piece (one long word, or a line left unbroken) is drawn piece by piece
    // as far as the page reaches; what lies before the page's left edge is only measured.
    double left = x;
    const double pageRight = Printer.PageWidth();
    for (std::size_t at = 0; at < text.size() && left < pageRight;) {
        const std::size_t length = PieceLength(text, at);
        const std::string piece = text.substr(at, length);
        const double w = canvas.TextWidth(piece);
        if (left + w > 0)
            canvas.TextOut(static_cast<int32_t>(std::lround(left)), y, piece);
        left += w;
        at += length;
    }
}

uint32_t TFileWTXT::PrintPages(const std::vector<std::string>& pages)
{
    LayoutPages();
    Printer.SetOrientation(m_info.Orientation);
    TPrinterCanvas& canvas = Printer.Canvas();
    canvas.SetFont(TextFontOf(m_info), ColorOf(m_info));
    TArea area = PageArea();
    if (HasCustomPaperSize()) {
        const int32_t width = Nearest(CustomPaperPixels(*CustomPaperSize, Printer.XDPI(), Printer.YDPI()).Width);
        area.Left += Nearest((Printer.PageWidth() - width) * 0.5);
    }
    // EndDoc also for an empty list: the pass still gives its sheet (a manual-duplex pass with
    // nothing to print is a blank sheet, as the user expects one per pass).
    return DrawInDocument(Printer, true, [&] {
        const auto lineCount = static_cast<int64_t>(m_lines.size());
        for (const std::string& entry : pages) {
            const int64_t n = PageEntryNumber(entry);
            Printer.BeginPage();
            const int64_t first = (n - 1) * m_linesPerPage;
            const int64_t last = std::min(lineCount - 1, first + m_linesPerPage - 1);
            int32_t y = area.Top;
            for (int64_t k = std::max<int64_t>(first, 0); k <= last; ++k) {
                const std::string& text = m_lines[static_cast<std::size_t>(k)];
                const auto width = [&canvas](const std::string& piece) { return canvas.TextWidth(piece); };
                int32_t x = area.Left;
                if (m_info.Alignment == 1 || m_info.Alignment == 2) {
                    const double w = MeasureInPieces(text, HUGE_VAL, width);
                    x = m_info.Alignment == 1
                        ? area.Left + CheckedPixels((area.AvailWidth - w) * 0.5, "a line of the text")
                        : area.Left + area.AvailWidth - CheckedPixels(w, "a line of the text");
                }
                DrawInPieces(x, y, text);
                y += m_lineHeight;
            }
            Printer.EndPage();
        }
    });
}

} // namespace pb
