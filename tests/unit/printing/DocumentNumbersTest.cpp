// Numbers that a job supplies for its drawn documents (margins, custom papers, sizes and positions
// in file names) and the sizes of its pages and pictures: out of range, or no size at all, they
// fail the file with a text that names them, before anything is drawn.

#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "printing/documents/JobFileInfos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace pb::test {
namespace {

using TMakeFile = std::function<std::unique_ptr<TJobFileInfo>(const TempFolder& folder)>;

// Gives back a maker, not a file, because the table of cases is filled before their folders exist.
// The configure function runs last, so a case can replace any of the defaults set before it.
TMakeFile Text(std::function<void(TJobFileTXTInfo&)> configure = {})
{
    return [configure](const TempFolder& folder) {
        auto info = std::make_unique<TJobFileTXTInfo>();
        info->Folder = folder.Path();
        info->FileName = "notes.txt";
        info->FontSize = 10;
        info->MarginLeft = info->MarginTop = info->MarginRight = info->MarginBottom = 0.5;
        WriteText(info->FilePath(), "A few words to print");
        if (configure)
            configure(*info);
        return info;
    };
}

// The name is a parameter because some cases carry the numbers under test in the file name itself.
// The dpi value is used for both directions.
TMakeFile Picture(std::string name, int width = 300, int height = 200, double dpi = 100)
{
    return [=](const TempFolder& folder) {
        auto info = std::make_unique<TJobFileImageInfo>();
        info->Folder = folder.Path();
        info->FileName = name;
        WritePicture(info->FilePath(), FIF_PNG, width, height, dpi, dpi);
        return info;
    };
}

// Writes a TIF of a single frame, so an error about it has to name frame 1.
TMakeFile Tif(TFrameSpec frame)
{
    return [=](const TempFolder& folder) {
        auto info = std::make_unique<TJobFileTIFInfo>();
        info->Folder = folder.Path();
        info->FileName = "scan.tif";
        WriteTif(info->FilePath(), { frame });
        return info;
    };
}

/// A PDF of pages Letter pages whose page index (every page when -1) gets boxes.
TMakeFile Pdf(int pages = 1, TPdfPageBoxes boxes = {}, int index = -1)
{
    return [=](const TempFolder& folder) {
        auto info = std::make_unique<TJobFilePDFInfo>();
        info->Folder = folder.Path();
        info->FileName = "doc.pdf";
        WriteTestPdf(folder / "source.pdf", std::vector<TPdfPageSpec>(static_cast<std::size_t>(pages), { 612, 792 }));
        // Done in two steps: a plain PDF is written first, then the boxes are applied to it and
        // the result goes to the path that the descriptor names. The index counts from 0, so index
        // 1 changes page 2.
        SetPageBoxes(folder / "source.pdf", info->FilePath(), boxes, index);
        return info;
    };
}

// Each case makes a file, prints it and compares the error text; an empty text means it must
// print. The PDF boxes are left, bottom, right, top in points: { 100, 100, 100, 400 } has no width
// and { 0, 300, 612, 300 } no height, while 1e9 points at 600 dpi come to about 8.3 * 10^9 pixels,
// more than a 32-bit integer holds.
TEST(DocumentNumbersTest, OutOfRangeOrWithoutSizeTheyFailTheFileBeforeAnythingIsDrawn)
{
    EnsureGuiApplication();
    // Well formed as a name, being digits with a known unit, so the error has to be the one about
    // the range and not the one about the format.
    const char* const hugeCustom = "Custom.99999999999x99999999999mm";
    const QPDFObjectHandle::Rectangle letter(0, 0, 612, 792);
    // The margin cases include NaN because each comparison with it is false: a check that only
    // asks whether a value is below the minimum or above the maximum would let it through.
    const struct {
        const char* name;
        TMakeFile file;
        const char* custom; // the custom paper of the printer kind; null when none
        std::string error; // empty: printed
        // Set to false for the TIF frame, where the log is not searched for BeginDoc. That nothing
        // was drawn is still required.
        bool beforeTheDocument = true; // failed before a document was begun
    } cases[] = {
        { "margin_left", Text([](auto& i) { i.MarginLeft = 21474836.48; }), nullptr,
            "Invalid values: margin_left is out of range" },
        { "negative margin_right", Text([](auto& i) { i.MarginRight = -21474836.48; }), nullptr,
            "Invalid values: margin_right is out of range" },
        { "margin_top not a number", Text([](auto& i) { i.MarginTop = std::numeric_limits<double>::quiet_NaN(); }),
            nullptr, "Invalid values: margin_top is out of range" },
        { "margin_bottom infinite", Text([](auto& i) { i.MarginBottom = -std::numeric_limits<double>::infinity(); }),
            nullptr, "Invalid values: margin_bottom is out of range" },
        { "a margin far beyond the sheet but in range", Text([](auto& i) { i.MarginLeft = -20000; }), nullptr, "" },
        { "custom paper with a text", Text(), hugeCustom, "Invalid values: the custom paper size is out of range" },
        { "custom paper with a picture", Picture("photo.png"), hugeCustom,
            "Invalid values: the custom paper size is out of range" },
        { "custom paper with a TIF", Tif({ 300, 200, 100 }), hugeCustom,
            "Invalid values: the custom paper size is out of range" },
        { "custom paper with a PDF", Pdf(), hugeCustom, "Invalid values: the custom paper size is out of range" },
        { "PW= in a file name", Picture("label_PW=99999999999_PH=1.png"), nullptr,
            "Invalid values: PW= in the file name is out of range" },
        { "PX= in a file name", Picture("label_PX=99999999999.png"), nullptr,
            "Invalid values: PX= in the file name is out of range" },
        // One pixel at 10^8 dpi rounds to no printer pixel; 100000 pixels at 1 dot per metre are
        // 2.4 * 10^9 printer pixels.
        { "a picture of no size", Picture("dot.png", 1, 1, 1e8), nullptr, "Invalid values: the picture has no size" },
        { "a picture too large", Picture("strip.png", 100000, 1, 0.0254), nullptr,
            "Invalid values: the picture is out of range" },
        { "a TIF frame of no size", Tif({ 1, 1, 1e8 }), nullptr, "Invalid values: frame 1 of the TIF file has no size",
            false },
        { "a PDF page of no width", Pdf(1, { letter, { 100, 100, 100, 400 }, {}, 0 }), nullptr,
            "Invalid values: page 1 of the PDF file has no size" },
        { "a PDF page too large", Pdf(1, { { 0, 0, 1e9, 1e9 }, {}, {}, 0 }), nullptr,
            "Invalid values: page 1 of the PDF file is out of range" },
        { "the second PDF page of no height", Pdf(2, { letter, { 0, 300, 612, 300 }, {}, 0 }, 1), nullptr,
            "Invalid values: page 2 of the PDF file has no size" },
    };
    for (const auto& c : cases) {
        // Each case gets its own folder and printer, since file names repeat between cases and the
        // recorder and log must start empty.
        TempFolder folder;
        TPlacementPrinter printer; // 600 dpi
        // Declared outside the try block so that it outlives the file, which keeps referring to
        // its descriptor.
        std::unique_ptr<TJobFileInfo> info = c.file(folder);
        std::string error;
        try {
            // Creation is inside the try block as well as printing, so the error may come from
            // either.
            std::unique_ptr<TFileBase> file = info->CreateFile(printer);
            // The custom paper belongs to the file, not to the descriptor, so it can only be set
            // between creation and Print.
            if (c.custom)
                file->CustomPaperSize = std::make_unique<TCustomPaperSize>(c.custom);
            file->Print();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        const TRecordingCanvas& canvas = printer.Recorder();
        if (c.error.empty()) {
            // An accepted case must leave at least one text or drawing; otherwise a file that
            // silently printed nothing would pass.
            EXPECT_FALSE(canvas.Texts.empty() && canvas.Drawings.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(canvas.Texts.empty()) << c.name;
        EXPECT_TRUE(canvas.Drawings.empty()) << c.name;
        if (c.beforeTheDocument) {
            // This is stricter than an empty canvas: a document begun and then aborted would also
            // leave nothing drawn, but its BeginDoc would be in the log.
            EXPECT_EQ(std::count(printer.Log.begin(), printer.Log.end(), "BeginDoc"), 0) << c.name;
        }
    }
}

} // namespace
} // namespace pb::test
