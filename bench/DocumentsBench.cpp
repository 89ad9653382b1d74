// Drawn documents from the print call to the job id, with the growth of the peak resident memory:
// a 20-page Letter PDF for a 600 dpi printer, an 8.5 x 72 in label PDF for a 203 dpi printer and
// a 100-frame TIF of 1700 x 2200 pixels, a 20-frame TIF of 2000 x 3000 and one deflated frame of
// 15000 x 15000 (fitted to the sheet). The spooler is the fake (it keeps each job's bytes, which
// are counted in the figures). Prints a Markdown table; fails when a document gets no job.

#include "BenchSmoke.h"
#include "GuiApplication.h"
#include "TempFolder.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "TestTifs.h"
#include "platform/fake/FakeSpoolApi.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/FileWTIF.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/printer/OSPrinters.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

using namespace pb;
using namespace pb::test;

namespace {

/// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKib(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

FakeSpoolApi::Printer PrinterWith(const std::string& name, int dpi, int widthHmm, int heightHmm)
{
    FakeSpoolApi::Printer p;
    p.info = { name, "Bench Printer", "socket://127.0.0.1:9100" };
    p.papers = { { "Sheet", "custom_sheet", widthHmm, heightHmm, 0, 0, 0, 0 } };
    p.defaults.paperKey = "custom_sheet";
    p.defaults.sides = "one-sided";
    p.defaults.copies = 1;
    p.defaults.maxCopies = 9999;
    p.defaults.xdpi = p.defaults.ydpi = dpi;
    return p;
}

struct TFigure {
    double ms;
    double peakMib;
    std::size_t spoolBytes;
    uint32_t jobId;
};

TFigure Measure(FakeSpoolApi& spooler, const std::function<uint32_t()>& print)
{
    ResetPeak();
    const long before = StatusKib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const uint32_t id = print();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKib("VmHWM");
    const std::size_t bytes = spooler.Jobs().empty() || id == 0 ? 0 : spooler.Jobs().back().bytes.size();
    return { ms, (peak - before) / 1024.0, bytes, id };
}

} // namespace

int main()
{
    EnsureGuiApplication();
    TempFolder folder;
    ::setenv("TMPDIR", folder.Path().c_str(), 1);
    FakeSpoolApi spooler;
    spooler.AddPrinter(PrinterWith("Office600", 600, 21590, 27940));
    spooler.AddPrinter(PrinterWith("Label203", 203, 21590, 182880));
    TSpoolerPrinter printer(spooler);

    std::printf("| document | print call to job id | peak RSS growth | spooled |\n|---|---|---|---|\n");
    bool failed = false;
    const auto row = [&](const std::string& what, const TFigure& f) {
        std::printf("| %s | %.1f ms | %.1f MiB | %.1f KB |\n", what.c_str(), f.ms, f.peakMib, f.spoolBytes / 1000.0);
        if (f.jobId == 0) {
            std::fprintf(stderr, "%s: no job\n", what.c_str());
            failed = true;
        }
    };
    const int frames = bench::SmokeOr(100, 2);

    WriteTestPdf(folder / "letter20.pdf", std::vector<TPdfPageSpec>(20, { 612, 792 }), "Benchmark page");
    WriteTestPdf(folder / "label.pdf", { { 612, 72 * 72 } }, "Long label");
    WriteTif(folder / "frames.tif", std::vector<TFrameSpec>(frames, { 1700, 2200, 200 }));

    const auto printPdf = [&](const std::string& queue, const std::string& name) {
        printer.SetPrinter(queue);
        printer.SetRawMode(false);
        TJobFilePDFInfo info;
        info.Folder = folder.Path();
        info.FileName = name;
        TFileWPDF file(info.FilePath(), printer, info);
        std::vector<std::string> pages;
        for (int i = 1; i <= file.GetPageCount(); ++i)
            pages.push_back(std::to_string(i));
        return file.PrintPages(pages);
    };
    // One warm-up run, so that fonts and libraries are loaded before anything is measured.
    printPdf("Office600", "letter20.pdf");
    row("20 Letter pages, PDF, 600 dpi", Measure(spooler, [&] { return printPdf("Office600", "letter20.pdf"); }));
    row("8.5 x 72 in label, PDF, 203 dpi", Measure(spooler, [&] { return printPdf("Label203", "label.pdf"); }));
    const auto printTif = [&](const std::string& name) {
        return Measure(spooler, [&] {
            printer.SetPrinter("Office600");
            printer.SetRawMode(false);
            TJobFileTIFInfo info;
            info.Folder = folder.Path();
            info.FileName = name;
            info.Sizing = 1;
            TFileWTIF file(info.FilePath(), printer, info);
            std::vector<std::string> pages;
            for (int i = 1; i <= file.GetPageCount(); ++i)
                pages.push_back(std::to_string(i));
            return file.PrintPages(pages);
        });
    };
    row(std::to_string(frames) + " TIF frames of 1700 x 2200, 600 dpi", printTif("frames.tif"));
    const int large = bench::SmokeOr(20, 1);
    WriteTif(folder / "large.tif", std::vector<TFrameSpec>(large, { 2000, 3000, 300 }));
    row(std::to_string(large) + " TIF frames of 2000 x 3000, 600 dpi", printTif("large.tif"));
    // Rows of one colour per 500 rows: the file is a few hundred kilobytes.
    const uint32_t side = bench::SmokeOr(15000u, 1500u);
    TTifSpec deflated;
    deflated.width = deflated.height = side;
    deflated.dpi = 100;
    deflated.row = [side](uint32_t y, std::vector<unsigned char>& bytes) {
        bytes.assign(std::size_t(side) * 3, static_cast<unsigned char>(y / 500 * 8));
    };
    WriteTestTif(folder / "deflated.tif", { deflated });
    row("1 deflated TIF frame of " + std::to_string(side) + " x " + std::to_string(side) + ", 600 dpi",
        printTif("deflated.tif"));
    std::printf("\nOne 1700 x 2200 frame as 32-bit pixels: %.1f MiB.\n", 1700.0 * 2200 * 4 / (1024 * 1024));
    return failed ? 1 : 0;
}
