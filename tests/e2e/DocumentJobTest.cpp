// Drawn documents sent to the built program as ZIP print jobs over TLS and printed on the private
// cupsd's sample-driver queue (the program inherits CUPS_SERVER; the server keeps each job's
// spooled document): every file of a job gets a spooler job of its own that is followed to its end
// before the job is done, and a text keeps the font, colour, margins and justification it asked
// for in the document the program spooled.

#include "GuiApplication.h"
#include "PdfRendering.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPdfs.h"
#include "TestPictures.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace pb;
using namespace pb::test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

/// One word of a PDF page as `pdftotext -bbox` places it (points from the page's top left).
struct TWordBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

/// The value of the attribute name="..." in text from at on, as a number.
double AttributeAt(const std::string& text, size_t at, const std::string& name)
{
    const size_t start = text.find(name + "=\"", at);
    return start == std::string::npos ? 0 : std::stod(text.substr(start + name.size() + 2));
}

/// The words of the first page of the PDF at pdf, in reading order. Read by hand: std::regex
/// draws GCC 12 maybe-uninitialized false positives in the sanitizer build.
std::vector<TWordBox> WordBoxes(const std::string& pdf)
{
    const std::string out = RunProcess({ "pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-" }).output;
    std::vector<TWordBox> words;
    for (size_t at = out.find("<word "); at != std::string::npos; at = out.find("<word ", at + 1)) {
        const size_t open = out.find('>', at), close = out.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos)
            break;
        words.push_back({ AttributeAt(out, at, "xMin"), AttributeAt(out, at, "yMin"), AttributeAt(out, at, "xMax"),
            AttributeAt(out, at, "yMax"), out.substr(open + 1, close - open - 1) });
    }
    return words;
}

/// The words grouped into lines (words whose tops lie within a point of each other), top to bottom.
std::vector<std::vector<TWordBox>> Lines(const std::vector<TWordBox>& words)
{
    std::vector<std::vector<TWordBox>> lines;
    for (const TWordBox& w : words) {
        if (lines.empty() || std::abs(lines.back().front().yMin - w.yMin) > 1)
            lines.emplace_back();
        lines.back().push_back(w);
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.front().yMin < b.front().yMin; });
    return lines;
}

class DocumentJobProgramTest : public ProgramTest {
protected:
    DocumentJobProgramTest()
        : cups(Queues())
    {
        EnsureGuiApplication();
    }

    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.rawQueues = {};
        options.driverQueues = { "PPD1" };
        options.defaultQueue = "PPD1";
        return options;
    }

    /// Sends a ZIP job of entries to the sample-driver queue and reads its replies up to the last.
    std::vector<Json> PrintZip(const std::vector<TZipEntry>& entries, const std::string& id)
    {
        StartAndGreet(client, "page.example\r\n");
        if (HasFatalFailure())
            return {};
        const std::string body = PrintJobBody(MakeZip(entries), Json { { "type", 1 }, { "name", "PPD1" } });
        if (!client.SendFrame(kBinary, PrintJobFrame(body, id)))
            return {};
        return ReadUntil(client, id, IsLast);
    }

    /// Checks that replies are "Parsing OK", job-status objects of the sample-driver queue, then
    /// "ClientPrintJob done" and the last reply, and that each spooler job's records end with its
    /// completed state, nothing of it following. Each job's final record by its id.
    std::map<int, Json> ExpectEachJobFollowedToItsEnd(const std::vector<Json>& replies)
    {
        std::map<int, Json> finals;
        EXPECT_GE(replies.size(), 4u);
        if (replies.size() < 4)
            return finals;
        EXPECT_TRUE(IsData(replies.front(), kParsingOk)) << replies.front();
        EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone)) << replies[replies.size() - 2];
        EXPECT_TRUE(IsLast(replies.back()));
        for (size_t i = 1; i + 2 < replies.size(); ++i) {
            const Json& reply = replies[i];
            EXPECT_TRUE(IsStatus(reply)) << reply << " (nothing but job status before the end)";
            if (!IsStatus(reply))
                continue;
            const Json& status = reply["data"];
            const int id = status["id"].get<int>();
            EXPECT_EQ(status["printer"], "PPD1");
            if (finals.contains(id)) {
                EXPECT_NE(finals[id]["state"], 4224) << "a record of job " << id << " after its final one: " << status;
            }
            finals[id] = status;
        }
        for (const auto& [id, status] : finals) {
            EXPECT_EQ(status["state"], 4224) << "job " << id << " ended " << status;
            EXPECT_EQ(status["state-description"], "PRINTED,COMPLETE") << status;
        }
        return finals;
    }

    /// The spooled document of job id, kept in folder; its path.
    std::string Spooled(int id)
    {
        const std::string path = folder / ("spooled" + std::to_string(id) + ".pdf");
        WriteText(path, cups.SpooledDocument(id));
        return path;
    }

    TPrivateCups cups;
    TempFolder folder;
    TestWsClient client { std::chrono::seconds(30) };
};

TEST_F(DocumentJobProgramTest, ZipOfAPdfAPictureAndATifPrintsEachFileAsAJobFollowedToItsEnd)
{
    WriteTestPdf(folder / "letter.pdf", { { 612, 792 }, { 612, 792 } });
    WritePicture(folder / "photo.png", FIF_PNG, 400, 300, 100, 100);
    WriteTif(folder / "scan.tif", { { 850, 1100, 100 }, { 850, 1100, 100 }, { 850, 1100, 100 } });
    const Json files = Json::array({ { { "file_name", "letter.pdf" }, { "file_type", 5 }, { "copies", 1 } },
        { { "file_name", "photo.png" }, { "file_type", 0 }, { "copies", 1 } },
        { { "file_name", "scan.tif" }, { "file_type", 8 }, { "copies", 1 } } });
    const auto replies
        = PrintZip({ { "metadata.json", DumpJson(files) }, { "letter.pdf", ReadText(folder / "letter.pdf") },
                       { "photo.png", ReadText(folder / "photo.png") }, { "scan.tif", ReadText(folder / "scan.tif") } },
            "zipdocs1");
    const std::map<int, Json> finals = ExpectEachJobFollowedToItsEnd(replies);
    ASSERT_EQ(finals.size(), 3u) << "one spooler job per file";
    // The files were spooled in the job's order (the spooler's ids grow), each as its own drawn
    // document, and each job's final record counts its sheets.
    std::vector<int> ids;
    for (const auto& [id, final] : finals)
        ids.push_back(id);
    const std::vector<std::pair<std::string, int>> expected
        = { { "letter.pdf", 2 }, { "photo.png", 1 }, { "scan.tif", 3 } };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(finals.at(ids[i])["name"], expected[i].first);
        EXPECT_EQ(finals.at(ids[i])["completed-pages"], expected[i].second) << finals.at(ids[i]);
    }
    const std::string pdf = Spooled(ids[0]), picture = Spooled(ids[1]), tif = Spooled(ids[2]);
    EXPECT_EQ(PdfPageCount(pdf), 2);
    EXPECT_THAT(PdfPageText(pdf, 1), HasSubstr("Sample page 1"));
    EXPECT_THAT(PdfPageText(pdf, 2), HasSubstr("Sample page 2"));
    EXPECT_EQ(PdfPageCount(picture), 1);
    EXPECT_FALSE(RedBox(RenderPdfPage(picture, 1, 30, folder / "picture")).isNull()) << "the picture is on its sheet";
    EXPECT_EQ(PdfPageCount(tif), 3) << "one sheet per frame";
    for (int page = 1; page <= 3; ++page)
        EXPECT_FALSE(RedBox(RenderPdfPage(tif, page, 30, folder / ("frame" + std::to_string(page)))).isNull()) << page;
    // And each went through the driver to the queue's device.
    ASSERT_TRUE(cups.Capture("PPD1").WaitForConnections(3));
    for (const std::string& received : cups.Capture("PPD1").Received())
        EXPECT_THAT(received, StartsWith("%!PS"));
}

TEST_F(DocumentJobProgramTest, TextKeepsItsFontColourMarginsAndJustificationInTheSpooledDocument)
{
    constexpr double kLeft = 1.0, kTop = 1.5, kRight = 1.25; // inches
    constexpr int kFontSize = 14;
    const std::string paragraph
        = "Quarterly figures are in, and they are well above what the plan foresaw for the whole of the "
          "year: the northern stores sold more than twice their share, the web shop kept its pace through "
          "the summer, and the new warehouse cut the delivery times by almost a third, which the customers "
          "noticed at once and wrote about in their letters.";
    const Json files = Json::array(
        { { { "file_name", "report.txt" }, { "file_type", 6 }, { "copies", 1 }, { "font_name", "Liberation Serif" },
            { "font_size", kFontSize }, { "italic", true }, { "color", "#FF0000" }, { "margin_left", kLeft },
            { "margin_top", kTop }, { "margin_right", kRight }, { "margin_bottom", 1.0 }, { "alignment", 3 } } });
    const auto replies = PrintZip(
        { { "metadata.json", DumpJson(files) }, { "report.txt", paragraph + "\n\nClosing line." } }, "textdoc1");
    const std::map<int, Json> finals = ExpectEachJobFollowedToItsEnd(replies);
    ASSERT_EQ(finals.size(), 1u);
    const std::string spooled = Spooled(finals.begin()->first);

    // The chosen font, embedded as a TrueType font: text, not glyph drawings or pictures.
    const TProcessResult fonts = RunProcess({ "pdffonts", spooled });
    ASSERT_EQ(fonts.exitStatus, 0) << fonts.output;
    EXPECT_THAT(fonts.output, HasSubstr("LiberationSerif-Italic")) << fonts.output;
    EXPECT_THAT(fonts.output, HasSubstr("CID TrueType")) << fonts.output;
    EXPECT_THAT(fonts.output, Not(HasSubstr("Type 3"))) << fonts.output;
    EXPECT_THAT(fonts.output, Not(HasSubstr("LiberationSans"))) << fonts.output;

    // The paragraph wrapped within the margins; every line but its last ends at the same right
    // edge (the spaces added leave less than one space over), the last one short of it.
    const auto lines = Lines(WordBoxes(spooled));
    ASSERT_GE(lines.size(), 4u) << "a wrapped paragraph and its closing line";
    const std::string sheetInfo = RunProcess({ "pdfinfo", spooled }).output;
    const size_t sizeAt = sheetInfo.find("Page size:");
    ASSERT_NE(sizeAt, std::string::npos) << sheetInfo;
    const double sheetWidth = std::stod(sheetInfo.substr(sizeAt + std::string("Page size:").size()));
    const size_t justified = lines.size() - 2; // the paragraph's last line and the closing line are not
    double rightmost = 0, leftmost = sheetWidth;
    for (size_t i = 0; i < lines.size(); ++i) {
        leftmost = std::min(leftmost, lines[i].front().xMin);
        rightmost = std::max(rightmost, lines[i].back().xMax);
    }
    EXPECT_GE(leftmost, kLeft * 72 - 1);
    EXPECT_LE(rightmost, sheetWidth - kRight * 72 + 1);
    EXPECT_GE(lines.front().front().yMin, kTop * 72 - 1);
    const double spaceWidth = 0.25 * kFontSize;
    for (size_t i = 0; i < justified; ++i) {
        EXPECT_NEAR(lines[i].front().xMin, leftmost, 0.5) << i;
        EXPECT_NEAR(lines[i].back().xMax, rightmost, spaceWidth) << "line " << i << " is not justified";
    }
    EXPECT_LT(lines[justified].back().xMax, rightmost - 2 * spaceWidth) << "the paragraph's last line stays short";
    EXPECT_EQ(lines.back().front().word, "Closing");

    // In the chosen colour.
    const QRect red = RedBox(RenderPdfPage(spooled, 1, 72, folder / "sheet"));
    ASSERT_FALSE(red.isNull());
    EXPECT_NEAR(red.left(), leftmost, 3);
    EXPECT_NEAR(red.right(), rightmost, 3);
}

} // namespace
