// Word, Excel and office-like documents over a fake converter, and generic files over the fake
// spooler: the Excel page span, custom paper sizes left unused, the texts of failed conversions,
// the selection put back after the wait, and files handed to the spooler as they are.

#include "FakeOfficeConverter.h"
#include "FakePrinters.h"
#include "PlacementPrinter.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "printing/documents/JobFileInfos.h"

#include <gtest/gtest.h>

namespace pb::test {
namespace {

/// The pages (1 = first) of the converted PDF that were placed, in order.
std::vector<int> PlacedPages(TPlacementPrinter& printer)
{
    std::vector<int> pages;
    // The recorder keeps the 0-based page index, so one is added. A drawn picture has pdfPage -1
    // and would show up here as page 0, which no expected list contains.
    for (const TDrawing& d : printer.Recorder().Drawings)
        pages.push_back(d.pdfPage + 1);
    return pages;
}

/// Runs fn; the text of the exception it raised, "" when none.
template <typename Fn> std::string FailureOf(Fn fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

/// A Word, an Excel and an office-like descriptor of one file, "file.docx" in a folder of its own.
struct TOfficeFiles {
    TOfficeFiles()
    {
        WriteText(folder / "file.docx", "document");
        for (TJobFileInfo* info : All()) {
            info->Folder = folder.Path();
            info->FileName = "file.docx";
        }
    }
    std::vector<TJobFileInfo*> All() { return { &word, &excel, &generic }; }

    TempFolder folder;
    TJobFileDOCInfo word;
    TJobFileXLSInfo excel;
    TJobFileDocumentGenericInfo generic;
};

TEST(OfficeDocumentsTest, ExcelFromAndToSelectASpanOfTheWorkbook)
{
    EnsureGuiApplication();
    struct Case {
        int32_t from, to;
        std::vector<int> pages;
        const char* error;
    } cases[] = {
        { 0, 0, { 1, 2, 3 }, "" },
        { -1, -5, { 1, 2, 3 }, "" },
        { 2, 0, { 2, 3 }, "" },
        { 0, 2, { 1, 2 }, "" },
        { 2, 2, { 2 }, "" },
        { 2, 9, { 2, 3 }, "" },
        { 3, 3, { 3 }, "" },
        { 4, 0, {}, "Error on printing Excel sheet: from_page 4 is past the last page of the workbook (3)" },
        { 3, 2, {}, "Error on printing Excel sheet: to_page 2 comes before from_page 3" },
    };
    TempFolder folder;
    WriteText(folder / "book.xlsx", "workbook");
    TFakeOfficeConverter converter;
    for (const Case& c : cases) {
        TPlacementPrinter printer;
        TJobFileXLSInfo info;
        info.Folder = folder.Path();
        info.FileName = "book.xlsx";
        info.FromPage = c.from;
        info.ToPage = c.to;
        std::unique_ptr<TFileBase> file = info.CreateFile(printer);
        EXPECT_EQ(file->GetPageCount(), 1);
        EXPECT_EQ(FailureOf([&] { file->Print(); }), c.error) << c.from << " to " << c.to;
        EXPECT_EQ(PlacedPages(printer), c.pages) << c.from << " to " << c.to;
    }
}

TEST(OfficeDocumentsTest, ACustomPaperSizeIsIgnored)
{
    // The office program laid the pages out on their own size: each converted Letter page is placed
    // from the sheet's corner (the printable area starts at (80, 101)), as without the custom
    // paper, which would have centred it on a 4 x 6 in area.
    EnsureGuiApplication();
    TOfficeFiles files;
    TFakeOfficeConverter converter;
    converter.Pages = 2;
    for (TJobFileInfo* info : files.All()) {
        TPlacementPrinter printer;
        std::unique_ptr<TFileBase> file = info->CreateFile(printer);
        file->CustomPaperSize = std::make_unique<TCustomPaperSize>("Custom.4x6in");
        file->Print();
        ASSERT_EQ(PlacedPages(printer), (std::vector<int> { 1, 2 }));
        for (const TDrawing& d : printer.Recorder().Drawings)
            EXPECT_EQ(d.rect, (TRect { -80, -101, 5020, 6499 }));
    }
}

TEST(OfficeDocumentsTest, FailedConversionsInEachDocumentTypesTexts)
{
    EnsureGuiApplication();
    TempFolder folder;
    WriteText(folder / "file.docx", "document");
    TJobFileDOCInfo word;
    TJobFileXLSInfo excel;
    TJobFileDocumentGenericInfo generic;
    struct Case {
        TJobFileInfo* info;
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        { &word, std::make_exception_ptr(EOfficeNotFound("soffice was not found on the search path")),
            "Microsoft Word seems not to be installed in this machine. \r\n EOfficeNotFound: soffice was not found on "
            "the search path" },
        { &word, std::make_exception_ptr(EOfficeTimeout("the conversion did not end within 120 s")),
            "Microsoft Word seems not to be installed in this machine. \r\n EOfficeTimeout: the conversion did not end "
            "within 120 s" },
        { &word, std::make_exception_ptr(EOfficeConversion("the document could not be loaded")),
            "Error on printing Word doc: the document could not be loaded" },
        { &excel, std::make_exception_ptr(EOfficeStartError("cannot start /usr/bin/python3")),
            "Microsoft Excel seems not to be installed in this machine. \r\n EOfficeStartError: cannot start "
            "/usr/bin/python3" },
        { &excel, std::make_exception_ptr(EOfficeConversion("the document could not be loaded")),
            "Error on printing Excel sheet: the document could not be loaded" },
        { &generic, std::make_exception_ptr(EOfficeNotFound("soffice was not found on the search path")),
            "Could not convert \"file.docx\" to PDF: EOfficeNotFound: soffice was not found on the search path" },
        { &generic, std::make_exception_ptr(EOfficeConversion("the conversion wrote nothing")),
            "Could not convert \"file.docx\" to PDF: the conversion wrote nothing" },
    };
    TFakeOfficeConverter converter;
    TPlacementPrinter printer;
    for (const Case& c : cases) {
        c.info->Folder = folder.Path();
        c.info->FileName = "file.docx";
        converter.Failure = c.failure;
        EXPECT_EQ(FailureOf([&] { c.info->CreateFile(printer); }), c.text);
    }
    EXPECT_TRUE(printer.Log.empty()) << "nothing was begun";
}

TEST(OfficeDocumentsTest, OnlyWordAndExcelHandTheirPasswordToTheConverter)
{
    EnsureGuiApplication();
    TOfficeFiles files;
    TFakeOfficeConverter converter;
    TPlacementPrinter printer;
    for (TJobFileInfo* info : files.All()) {
        info->Password = "enveloped";
        info->OnDecryptPassword = [](const std::string& encrypted) { return "plain " + encrypted; };
        info->CreateFile(printer);
    }
    EXPECT_EQ(converter.Passwords, (std::vector<std::string> { "plain enveloped", "plain enveloped", "" }));
    EXPECT_EQ(converter.Sources, std::vector<std::string>(3, files.folder / "file.docx"));
}

class OfficeSelectionTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        // P2 is selected while P1 is the default, so a job that lost its selection and fell back
        // to the default would be noticed.
        Spooler.AddPrinter(DriverPrinter("P1"));
        Spooler.AddPrinter(DriverPrinter("P2"));
        Spooler.SetDefaultPrinter("P1");
        TSpoolerPrinter& printer = Make();
        printer.SetPrinter("P2");
        printer.SetRawMode(false);
        printer.PaperSize().SetPaperName("A4");
        printer.SetBinName("Top");
        printer.SetCopies(3);
        printer.SetTitle("letter.docx");
        WriteText(Folder / "letter.docx", "document");
        Info.Folder = Folder.Path();
        Info.FileName = "letter.docx";
        // Collects the reported job ids, which the tests compare with the jobs the fake spooler
        // holds.
        Info.OnJobCreated = [this](uint32_t id) { Ids.push_back(id); };
    }

    TempFolder Folder;
    TFakeOfficeConverter Converter;
    TJobFileDOCInfo Info;
    std::vector<uint32_t> Ids;
};

TEST_F(OfficeSelectionTest, AfterTheWaitTheJobsPrinterAndSettingsAreSelectedAgain)
{
    // Another job prints while the office program works.
    Converter.Meanwhile = [this] {
        P().SetPrinter("P1");
        P().PaperSize().SetPaperName("Legal");
        P().SetCopies(1);
        P().SetTitle("other.pdf");
        P().SetRawMode(true);
    };
    std::unique_ptr<TFileBase> file = Info.CreateFile(P());
    file->Print();

    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    const FakeSpoolApi::Job& job = Spooler.Jobs()[0];
    EXPECT_EQ(job.printer, "P2");
    EXPECT_EQ(job.title, "letter.docx");
    EXPECT_EQ(job.format, "application/pdf");
    EXPECT_EQ(job.options.media, "iso_a4_210x297mm");
    EXPECT_EQ(job.options.mediaSource, "top");
    EXPECT_EQ(job.options.copies, 3);
    EXPECT_TRUE(job.options.collate);
    EXPECT_EQ(Ids, std::vector<uint32_t> { job.id });
    EXPECT_FALSE(P().Collate) << "collation is this document's own";
    EXPECT_EQ(Spooler.DefaultPrinterName(), "P1");
}

TEST_F(OfficeSelectionTest, APrinterGoneDuringTheWaitFailsTheFileRatherThanPrintElsewhere)
{
    // Another job finds the printer gone and selects the default one instead.
    Converter.Meanwhile = [this] {
        Spooler.RemovePrinter("P2");
        P().Refresh();
        P().SetPrinter("P1");
    };
    EXPECT_EQ(FailureOf([this] { Info.CreateFile(P())->Print(); }), "Printer \"P2\" doesn't exist.");
    EXPECT_TRUE(Spooler.Jobs().empty());
}

TEST_F(FakePrinterTest, AGenericFileGoesToTheSpoolerAsItIsInOneJob)
{
    Spooler.AddPrinter(DriverPrinter("P1"));
    TSpoolerPrinter& printer = Make();
    printer.SetPrinter("P1");
    printer.SetCopies(3);
    TempFolder folder;
    WriteText(folder / "notes.txt", "as it is\n");
    TJobFileGenericInfo info;
    info.Folder = folder.Path();
    info.FileName = "notes.txt";
    std::vector<uint32_t> ids;
    info.OnJobCreated = [&ids](uint32_t id) { ids.push_back(id); };
    info.CreateFile(printer)->Print();

    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    const FakeSpoolApi::Job& job = Spooler.Jobs()[0];
    EXPECT_EQ(job.format, "application/octet-stream");
    EXPECT_EQ(job.title, "notes.txt");
    EXPECT_EQ(job.bytes, "as it is\n");
    EXPECT_EQ(job.options.copies, 3);
    EXPECT_TRUE(job.options.collate);
    EXPECT_EQ(ids, std::vector<uint32_t> { job.id });

    Spooler.FailNext(FakeSpoolApi::Step::Submit, "the print server does not know this kind of file");
    ids.clear();
    EXPECT_EQ(FailureOf([&] { info.CreateFile(printer)->Print(); }),
        "notes.txt: the print server does not know this kind of file");
    EXPECT_TRUE(ids.empty()) << "a refused file is not reported as a job that cannot be watched";
}

} // namespace
} // namespace pb::test
