#pragma once

// File-group fixtures: the standard group of a 3-page PDF, a text of two pages and a picture,
// and the page lists with the sheets they give, shared by the group's unit and CUPS tests.

#include "TestJobBodies.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "core/FileUtils.h"
#include "printing/documents/FileWTXT.h"
#include "printing/documents/JobFileInfos.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb::test {

/// "a.pdf" (pages "Sample page <n>" with a red quarter), "b.txt" ("Text line <n>", one line more
/// than a page of the default text layout holds on the printer) and "c.png" (a picture with a
/// red quarter), listed in that order by "metadata.json" as PDF, text and picture.
struct TStandardGroup {
    std::vector<TZipEntry> entries;
    int32_t textLinesPerPage = 0;

    /// The bytes of the entry name.
    const std::string& Bytes(const std::string& name) const
    {
        for (const TZipEntry& e : entries)
            if (e.name == name)
                return e.data;
        throw std::out_of_range(name);
    }
    /// "text1" or "text2" for the first line of a page of the text; "" for any other line.
    std::string TextPageOf(const std::string& firstLine) const
    {
        if (firstLine == "Text line 1")
            return "text1";
        if (firstLine == "Text line " + std::to_string(textLinesPerPage + 1))
            return "text2";
        return {};
    }
};

/// The standard group for printer, its files made in scratchFolder. Needs a QGuiApplication.
inline TStandardGroup MakeStandardGroup(TPrinter& printer, const std::string& scratchFolder)
{
    TStandardGroup group;
    const std::string pdf = scratchFolder + "/a.pdf", picture = scratchFolder + "/c.png",
                      probe = scratchFolder + "/probe.txt";
    WriteTestPdf(pdf, { { 612, 792 }, { 612, 792 }, { 612, 792 } });
    WritePicture(picture, FIF_PNG, 400, 200, 100, 100);
    {
        // A member's text has an empty descriptor: the default font, no margins.
        std::ofstream(probe) << "x";
        TJobFileTXTInfo empty;
        group.textLinesPerPage = TFileWTXT(probe, printer, empty).LinesPerPage();
    }
    std::string text;
    for (int i = 1; i <= group.textLinesPerPage + 1; ++i)
        text += "Text line " + std::to_string(i) + "\n";
    group.entries = {
        { "metadata.json",
            R"([{"file_name":"a.pdf","file_type":5},{"file_name":"b.txt","file_type":6},)"
            R"({"file_name":"c.png","file_type":0}])" },
        { "a.pdf", *ReadWholeFile(pdf) },
        { "b.txt", text },
        { "c.png", *ReadWholeFile(picture) },
    };
    return group;
}

/// A group page list and what its sheets show, in order: "pdf<n>", "text1", "text2", "image",
/// "" for a blank sheet.
struct TGroupRunCase {
    std::vector<std::string> pages;
    std::vector<std::string> sheets;
};

/// Page lists over the standard group (6 pages: PDF 1-3, text 4-5, picture 6).
inline std::vector<TGroupRunCase> StandardGroupRuns()
{
    using S = std::vector<std::string>;
    return {
        { { "1", "2", "4", "5", "6" }, S { "pdf1", "pdf2", "text1", "text2", "image" } },
        { { "5", "1" }, S { "text2", "pdf1" } }, // list order, not document order
        { { "1", "4", "2" }, S { "pdf1", "text1", "pdf2" } },
        { { "6", "6" }, S { "image" } }, // a picture has no range: one page whatever its run holds
        { {}, S { "" } }, // one blank sheet
    };
}

} // namespace pb::test
