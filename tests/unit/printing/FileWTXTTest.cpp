#include "printing/documents/FileWTXT.h"

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "printing/documents/JobFileInfos.h"

#include <QFont>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace pb::test {
namespace {

/// Every character 10 pixels wide and every line 20 high, at 96 dpi.
class TFixedMeasurer : public TTextMeasurer {
public:
    double TextWidth(const std::string& text) override { return FixedAdvanceWidth(text, 10); }
    // The height does not depend on the text, so the line pitch is 20 throughout and a 1000 pixel
    // page holds 50 lines.
    double TextHeight(const std::string&) override { return 20; }
};

class FileWTXTTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        // 96 dpi, so that the layout's pixels are the printer's: a printable area of 600 x 1000.
        Printer.Xdpi = Printer.Ydpi = 96;
        Printer.Rect.PhysicalRect = { 0, 0, 600, 1000 };
        Printer.Rect.WorkRect = { 0, 0, 600, 1000 };
        Info.Folder = Folder.Path();
        Info.FileName = "notes.txt";
        Info.MarginLeft = Info.MarginTop = Info.MarginRight = Info.MarginBottom = 0;
    }
    /// The text file with content, laid out with the fixed measurer.
    std::unique_ptr<TFileWTXT> Open(const std::string& content)
    {
        std::ofstream(Info.FilePath(), std::ios::binary) << content;
        auto file = std::make_unique<TFileWTXT>(Info.FilePath(), Printer, Info);
        file->SetLayoutMeasurer(std::make_unique<TFixedMeasurer>());
        return file;
    }
    std::vector<TTextDrawing>& Texts() { return Printer.Recorder().Texts; }

    TempFolder Folder;
    TPlacementPrinter Printer;
    TJobFileTXTInfo Info;
};

TEST(HexColorToColorTest, Table)
{
    const struct {
        const char* text;
        uint32_t color;
        int32_t length;
    } cases[] = {
        { "#FF0000", 255, 6 }, { "#00ff00", 65280, 6 }, { "0000FF", 16711680, 6 }, { "#abc", 0xccbbaa, 3 },
        { "#12345", 0x123456, 5 }, // neither 3 nor 6 digits: the default
        { "#GGGGGG", 0x123456, 6 }, // not hexadecimal
        { "", 0x123456, 0 }, { "#", 0x123456, 0 }, { "#FF0000;", 255, 6 }, // the trailing characters are dropped
        { "#FF0000 x", 255, 6 }, { "#FF_000", 0x123456, 6 }, // the underscore belongs to the run, and is no digit
    };
    for (const auto& c : cases) {
        int32_t length = -1;
        EXPECT_EQ(HexColorToColor(c.text, length, 0x123456), c.color) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(SplitDelimitedWordsTest, Table)
{
    using W = std::vector<std::string>;
    const struct {
        const char* line;
        W words;
    } cases[] = {
        { "one two  three", { "one", "two", "three" } },
        { "  \t ", {} },
        { "", {} },
        { "\ttab\x01separated\x1f", { "tab", "separated" } },
        { R"(He said "hi there")", { "He", "said", "hi there" } },
        { R"("a ""quoted"" word" next)", { R"(a "quoted" word)", "next" } },
        { R"("" x)", { "", "x" } }, // a pair of quotes is an empty word
        { R"(")", { "" } },
        { R"("ab"cd ef)", { "ab", "cd", "ef" } }, // text after a closing quote is a word of its own
        { R"(ab"cd ef")", { R"(ab"cd)", R"(ef")" } }, // a quote inside a word stays
        { R"("open to the end)", { "open to the end" } }, // no closing quote: to the end of the line
        { "caf\xC3\xA9 \xC3\x91o", { "caf\xC3\xA9", "\xC3\x91o" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedWords(c.line), c.words) << c.line;
}

TEST(DecodeTextLinesTest, ByteOrderMarksAndLineBreaks)
{
    using L = std::vector<std::string>;
    const struct {
        const char* name;
        std::string bytes;
        L lines;
    } cases[] = {
        { "CR, LF and CR LF", "a\rb\nc\r\nd", { "a", "b", "c", "d" } },
        { "a break at the end starts no line", "a\n", { "a" } },
        { "empty lines stay", "\n\r\n\r", { "", "", "" } },
        { "nothing", "", {} },
        { "UTF-8 without a mark", "\xC3\x91o\n", { "\xC3\x91o" } },
        { "UTF-8 mark dropped", "\xEF\xBB\xBF\xC3\x91o", { "\xC3\x91o" } },
        { "UTF-16 little-endian", std::string("\xFF\xFE\xD1\x00o\x00\r\x00\n\x00z\x00", 12), { "\xC3\x91o", "z" } },
        { "UTF-16 big-endian", std::string("\xFE\xFF\x00\xD1\x00o\x00\n\x00z", 10), { "\xC3\x91o", "z" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeTextLines(c.bytes), c.lines) << c.name;
}

TEST_F(FileWTXTTest, JustifiedLinesSpreadTheRoomFromTheLeft)
{
    Info.Alignment = 3;
    const struct {
        int32_t width;
        std::vector<std::string> lines;
    } cases[] = {
        // "a b c" is 50 wide; a space 10: room for 5 more spaces, then for 3.
        { 100, { "a    b   c", "ddddddd e" } },
        { 80, { "a   b  c", "ddddddd", "e" } },
    };
    for (const auto& c : cases) {
        Printer.Rect.WorkRect = { 0, 0, c.width, 1000 };
        auto file = Open("a b c ddddddd e");
        // The paragraph's last line stays as it is.
        EXPECT_EQ(file->Lines(), c.lines) << c.width;
    }
}

TEST_F(FileWTXTTest, WrappingIsGreedyAndKeepsLongWordsWhole)
{
    Printer.Rect.WorkRect = { 0, 0, 100, 1000 };
    auto file = Open("one two three four\n  \t\nsupercalifragilistic x\n"
                     R"(He said "hi there")");
    EXPECT_EQ(file->Lines(),
        (std::vector<std::string> { "one two", "three four", "", "supercalifragilistic", "x", "He said", "hi there" }));
}

/// The fixed measurer that notes the longest text it was given.
class TNotingMeasurer : public TFixedMeasurer {
public:
    explicit TNotingMeasurer(std::size_t& longest)
        : m_longest(longest)
    {
    }
    double TextWidth(const std::string& text) override
    {
        m_longest = std::max(m_longest, text.size());
        return TFixedMeasurer::TextWidth(text);
    }

private:
    std::size_t& m_longest;
};

TEST_F(FileWTXTTest, LongLinesAreMeasuredAndDrawnInPieces)
{
    // 1 MiB lines: one word, many words, and one left unbroken; the page is 60 characters wide.
    const std::string word(1 << 20, 'w');
    std::string words;
    while (words.size() < (1u << 20))
        words += "abc ";
    const struct {
        std::string text;
        int32_t alignment;
        std::size_t lines;
    } cases[] = {
        { word, 0, 1 },
        { word, 2, 1 },
        { words, 0, (1u << 20) / 4 / 15 + 1 },
        { words, 4, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.alignment) + " " + c.text.substr(0, 8));
        Printer.Recorder().Texts.clear();
        Info.Alignment = c.alignment;
        std::size_t longest = 0;
        auto file = Open(c.text);
        file->SetLayoutMeasurer(std::make_unique<TNotingMeasurer>(longest));
        EXPECT_EQ(file->Lines().size(), c.lines);
        EXPECT_LE(longest, kMeasuredPiece);
        file->PrintPages({ "1" });
        // Drawn as far as the page reaches (600 pixels, 10 per character).
        std::size_t drawn = 0;
        for (const TTextDrawing& t : Texts()) {
            EXPECT_LE(t.text.size(), kMeasuredPiece);
            drawn += t.text.size();
        }
        EXPECT_GE(drawn, c.lines == 1 ? 60u : 60u * 15);
        EXPECT_LE(drawn, c.lines == 1 ? 2 * kMeasuredPiece : 60u * 16 * 4);
    }
}

TEST_F(FileWTXTTest, AlignmentFourKeepsOverLongLinesUnbroken)
{
    Info.Alignment = 4;
    Printer.Rect.WorkRect = { 0, 0, 100, 1000 };
    auto file = Open("a line much wider than the page\n\"quoted\"  as is");
    EXPECT_EQ(file->Lines(), (std::vector<std::string> { "a line much wider than the page", "\"quoted\"  as is" }));
    EXPECT_EQ(file->PrintPages({ "1" }), 7u);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0].x, 0); // at the left margin, cut off by the page edge
}

TEST_F(FileWTXTTest, SeventyFiveLinesAtFiftyPerPageMakeTwoPages)
{
    std::string content;
    for (int i = 1; i <= 75; ++i)
        content += "line " + std::to_string(i) + "\n";
    auto file = Open(content);
    EXPECT_EQ(file->LineHeight(), 20);
    EXPECT_EQ(file->LinesPerPage(), 50);
    EXPECT_EQ(file->GetPageCount(), 2);
    EXPECT_EQ(file->PrintPages({ "2", "1" }), 7u);
    ASSERT_EQ(Texts().size(), 75u);
    // List order: the second page's 25 lines on the first sheet, from the top, one pitch apart.
    EXPECT_EQ(Texts()[0].text, "line 51");
    EXPECT_EQ(Texts()[0].page, 1);
    EXPECT_EQ(Texts()[0].y, 0);
    EXPECT_EQ(Texts()[24].text, "line 75");
    EXPECT_EQ(Texts()[24].y, 480);
    EXPECT_EQ(Texts()[25].text, "line 1");
    EXPECT_EQ(Texts()[25].page, 2);
    EXPECT_EQ(Texts()[74].y, 980);
    EXPECT_EQ(Printer.Recorder().Pages, 2);
    EXPECT_EQ(Printer.Log, (std::vector<std::string> { "orientation 0", "orientation 0", "BeginDoc", "EndDoc" }));
}

TEST_F(FileWTXTTest, AnEmptyFileIsOneBlankSheet)
{
    auto file = Open("");
    EXPECT_EQ(file->GetPageCount(), 1);
    EXPECT_EQ(file->PrintPages({ "1" }), 7u);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(Printer.Recorder().Pages, 1);
}

TEST_F(FileWTXTTest, ManualDuplexOverOnePageEndsADocumentForTheEmptyPass)
{
    Info.ManualDuplex = true;
    std::vector<uint32_t> ids;
    Info.OnJobCreated = [&ids](uint32_t id) { ids.push_back(id); };
    auto file = Open("only page");
    file->Print();
    // The first pass has nothing to print and is still one document: a blank sheet.
    EXPECT_EQ(ids, (std::vector<uint32_t> { 7, 7 }));
    EXPECT_EQ(Printer.Recorder().Pages, 2);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].page, 2);
}

TEST_F(FileWTXTTest, LandscapeOnAPortraitPrinterLaysOutOnTheLandscapePage)
{
    Printer.TurnsWithOrientation = true;
    Printer.Rect.WorkRect = { 0, 0, 600, 1000 };
    std::string words;
    for (int i = 0; i < 20; ++i)
        words += "word "; // 990 wide: wraps at 600, not at 1000
    Info.Orientation = 1;
    auto file = Open(words);
    EXPECT_EQ(file->Lines().size(), 1u);
    EXPECT_EQ(file->LinesPerPage(), 30); // 600 / 20
    EXPECT_EQ(Printer.Orientation(), 1);

    Info.Orientation = 2; // printed as portrait
    TPlacementPrinter portrait;
    portrait.TurnsWithOrientation = true;
    portrait.Xdpi = portrait.Ydpi = 96;
    portrait.Rect = Printer.Rect;
    TFileWTXT upright(Info.FilePath(), portrait, Info);
    upright.SetLayoutMeasurer(std::make_unique<TFixedMeasurer>());
    EXPECT_EQ(upright.Lines().size(), 2u);
    EXPECT_EQ(upright.LinesPerPage(), 50);
}

TEST_F(FileWTXTTest, AlignmentsPlaceLinesWithinTheMargins)
{
    // One inch of margin on each side at 96 dpi: 408 of the 600 pixels are for text.
    Info.MarginLeft = Info.MarginRight = 1;
    Info.MarginTop = 0.5;
    const struct {
        int32_t alignment;
        int32_t x; // of "abc", 30 wide
    } cases[] = { { 0, 96 }, { 1, 96 + 189 }, { 2, 96 + 408 - 30 }, { 3, 96 } };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        printer.Xdpi = printer.Ydpi = 96;
        printer.Rect = Printer.Rect;
        Info.Alignment = c.alignment;
        std::ofstream(Info.FilePath(), std::ios::binary) << "abc";
        TFileWTXT file(Info.FilePath(), printer, Info);
        file.SetLayoutMeasurer(std::make_unique<TFixedMeasurer>());
        file.PrintPages({ "1" });
        ASSERT_EQ(printer.Recorder().Texts.size(), 1u) << c.alignment;
        EXPECT_EQ(printer.Recorder().Texts[0].x, c.x) << c.alignment;
        EXPECT_EQ(printer.Recorder().Texts[0].y, 48) << c.alignment;
    }
}

TEST_F(FileWTXTTest, CustomPaperIsCentredOnThePrintableWidth)
{
    auto file = Open("abc");
    file->CustomPaperSize = std::make_unique<TCustomPaperSize>("Custom.101.6x127mm"); // 4 x 5 in
    EXPECT_EQ(file->LinesPerPage(), 24); // 480 / 20
    file->PrintPages({ "1" });
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].x, (600 - 384) / 2);
}

TEST_F(FileWTXTTest, NoRoomForALineFailsBeforeADocumentIsStarted)
{
    const struct {
        double left, top, right, bottom;
    } cases[] = {
        { 0, 5.2, 0, 5.2 }, // 1000 - 2 * 499 leaves 2: less than the line height of 20
        { 3.2, 0, 3.2, 0 }, // wider margins than the page
    };
    for (const auto& c : cases) {
        Info.MarginLeft = c.left;
        Info.MarginTop = c.top;
        Info.MarginRight = c.right;
        Info.MarginBottom = c.bottom;
        auto file = Open("text");
        try {
            file->GetPageCount();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Text does not fit on the page");
        }
        EXPECT_THROW(file->PrintPages({ "1" }), std::runtime_error);
    }
    EXPECT_EQ(std::count(Printer.Log.begin(), Printer.Log.end(), "BeginDoc"), 0);
}

TEST_F(FileWTXTTest, FontAndColourReachTheCanvas)
{
    const struct {
        const char* color;
        QColor expected;
    } cases[] = { { "#FF0000", QColor(255, 0, 0) }, { "#abc", QColor(0xaa, 0xbb, 0xcc) }, { "red", QColor(0, 0, 0) } };
    for (const auto& c : cases) {
        TPlacementPrinter printer;
        Info.Color = c.color;
        Info.FontName = "Liberation Serif";
        Info.FontSize = 14;
        Info.Bold = Info.Underline = true;
        std::ofstream(Info.FilePath(), std::ios::binary) << "x";
        TFileWTXT file(Info.FilePath(), printer, Info);
        file.PrintPages({ "1" });
        EXPECT_EQ(printer.Recorder().Color, c.expected) << c.color;
        EXPECT_EQ(printer.Recorder().Font.family(), "Liberation Serif");
        EXPECT_EQ(printer.Recorder().Font.pointSize(), 14);
        EXPECT_TRUE(printer.Recorder().Font.bold());
        EXPECT_TRUE(printer.Recorder().Font.underline());
        EXPECT_FALSE(printer.Recorder().Font.italic());
    }
}

TEST_F(FileWTXTTest, InsideAnOpenDocumentNothingIsBegunOrEnded)
{
    auto file = Open("one\ntwo");
    file->GetPageCount();
    Printer.BeginDoc();
    EXPECT_EQ(file->PrintPages({ "1" }), 0u);
    EXPECT_TRUE(Printer.Printing());
    Printer.EndDoc();
    EXPECT_EQ(std::count(Printer.Log.begin(), Printer.Log.end(), "BeginDoc"), 1);
}

TEST_F(FileWTXTTest, ABadEntryStillEndsTheDocument)
{
    auto file = Open("one");
    EXPECT_THROW(file->PrintPages({ "1", "x" }), std::invalid_argument);
    EXPECT_FALSE(Printer.Printing());
    EXPECT_EQ(Printer.Log.back(), "EndDoc");
}

// The constructor does not touch the file, so a wrong path shows up only when the layout is first
// needed.
TEST_F(FileWTXTTest, AMissingFileFailsAtThePageCount)
{
    TFileWTXT file(Folder / "gone.txt", Printer, Info);
    EXPECT_THROW(file.GetPageCount(), std::system_error);
}

TEST_F(FileWTXTTest, RealFontsMeasureLargerSizesTaller)
{
    // What holds for any font: a larger size gives a taller line, a longer text a wider one.
    TJobFileTXTInfo small, large;
    small.FontName = large.FontName = "Liberation Sans";
    small.FontSize = 10;
    large.FontSize = 20;
    auto s = MakeBitmapTextMeasurer(TextFontOf(small));
    auto l = MakeBitmapTextMeasurer(TextFontOf(large));
    // The sample mixes capitals with descending letters, so it covers a line's extent above and
    // below the baseline.
    EXPECT_GT(s->TextHeight("MOQqpj"), 0);
    EXPECT_GT(l->TextHeight("MOQqpj"), s->TextHeight("MOQqpj"));
    EXPECT_GT(s->TextWidth("abcd"), s->TextWidth("ab"));
    // 10 points at 96 dpi are 13.3 pixels: a line is at least that tall and not three times it.
    EXPECT_GE(s->TextHeight("M"), 13);
    EXPECT_LT(s->TextHeight("M"), 40);
}

} // namespace
} // namespace pb::test
