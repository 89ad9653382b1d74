// Office documents converted by LibreOffice and files the server types itself, printed on a
// private cupsd through the installed-printer kind (or the document object, where one conversion
// serves several prints): page ranges, reverse order and manual duplex pick pages of one
// conversion, copies are one collated job, passwords reach LibreOffice, a missing soffice and a
// wrong password give their fixed texts, a document's macro never runs, and the user's default
// printer stays as it was.

#include "DrawnDocumentsCups.h"
#include "OfficeFixtures.h"
#include "TestFiles.h"
#include "TestPdfs.h"
#include "core/Json.h"
#include "platform/linux/Process.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/OfficeConverter.h"
#include "printing/kinds/ClientPrintPrinterParser.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>
#include <random>

using namespace pb;
using namespace pb::test;

namespace {

// The function-local static is built on the first call and then shared by all tests of the
// process, so the fixtures are prepared once. SetUp calls this before it puts the counting
// converter in place, so whatever the construction does cannot add to a test's Count.
const TOfficeFixtures& Fixtures()
{
    static const TOfficeFixtures fixtures(PB_OFFICE_FIXTURE_DIR, PB_OFFICE_FIXTURE_SCRIPT);
    return fixtures;
}

/// LibreOffice with every conversion counted.
class TCountingConverter : public OfficeConverter {
public:
    // Count goes up before the real converter is called, so a conversion that throws is counted
    // too. The exception passes on unchanged to the print code, which turns it into its error
    // text.
    void Convert(const std::string& source, const std::string& password, const std::string& pdfPath) override
    {
        ++Count;
        m_office.Convert(source, password, pdfPath);
    }
    int Count = 0;

private:
    TLibreOfficeConverter m_office;
};

/// The numbers N of the "... page N" texts of a PDF, in the order its pages show them. (No
/// std::regex: GCC 12 warns about its insides in the sanitizer build.)
std::vector<int> PageLabels(const std::string& pdfPath)
{
    // The "-" sends the text to standard output, which RunProcess hands back in output.
    const TProcessResult text = RunProcess({ "pdftotext", pdfPath, "-" });
    EXPECT_EQ(text.exitStatus, 0) << text.output;
    std::vector<int> labels;
    const std::string key = "page ";
    // A "page " without a digit after it is skipped, which also keeps std::stoi from throwing on
    // it. stoi reads all the digits that follow, so "page 12" gives 12 and not 1. A page that held
    // two such texts would be listed twice.
    for (std::size_t at = text.output.find(key); at != std::string::npos; at = text.output.find(key, at + 1)) {
        const std::size_t digits = at + key.size();
        if (digits < text.output.size() && std::isdigit(static_cast<unsigned char>(text.output[digits])))
            labels.push_back(std::stoi(text.output.substr(digits)));
    }
    return labels;
}

// Reads the number after "Pages:" in pdfinfo's report; stoi skips the blanks between them. Without
// that line, as for a file pdfinfo cannot read, the result is -1, so a comparison fails instead of
// an exception ending the test.
int PdfPages(const std::string& pdfPath)
{
    const TProcessResult info = RunProcess({ "pdfinfo", pdfPath });
    const std::size_t at = info.output.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.output.substr(at + 6));
}

// A test fills a job info with Describe, prints it with PrintOn and finds the created jobs in Ids,
// in the order they were reported; Spooled then fetches what the server holds for one. Converter
// stands in the program's converter slot from SetUp to TearDown, so Count tells how often
// LibreOffice was asked.
class OfficeDocumentsCupsTest : public TDrawnDocumentsCupsTest {
protected:
    OfficeDocumentsCupsTest()
        : TDrawnDocumentsCupsTest(OfficeQueues())
    {
    }
    // Static because the constructor needs the result for its base class, before this object's own
    // members exist.
    static TPrivateCupsOptions OfficeQueues()
    {
        TPrivateCupsOptions options = Queues();
        options.driverQueues.push_back("PPD2");
        return options;
    }
    void SetUp() override
    {
        TDrawnDocumentsCupsTest::SetUp();
        Fixtures();
        // The default is deliberately another queue than the PPD2 most tests print on, so a job
        // that lands on PPD2 got there by its name and not by being the default.
        Cups.SetUserDefault("PPD1");
        m_previous = SetOfficeConverter(&Converter);
    }
    // Converter is a member and dies with the test object, so the program must have its previous
    // converter back before that.
    void TearDown() override { SetOfficeConverter(m_previous); }

    /// Sets up info for the fixture or work-folder file name; job ids go to Ids.
    void Describe(TJobFileInfo& info, const std::string& folder, const std::string& name)
    {
        // The callback holds this, so info may not report a job after the test object is gone. Ids
        // only grows here; a test that prints in a loop clears it itself.
        info.Folder = folder;
        info.FileName = name;
        info.OnJobCreated = [this](uint32_t id) { Ids.push_back(id); };
    }
    /// Prints info through the installed-printer kind on queue; the error text, "" when none.
    std::string PrintOn(const std::string& queue, TJobFileInfo& info, int copies)
    {
        // The kind and the info each have a copy count; both get the same value so that they
        // cannot disagree.
        TInstalledPrinter kind(Json { { "name", queue } });
        kind.Copies = copies;
        info.Copies = copies;
        try {
            // Any std::exception ends here as text, so the lines after a PrintOn call run even
            // when the print fails. The missing-soffice test needs this to put PATH back.
            kind.Print(info, Printer);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    /// The spooled document of a job, written to a file of the test folder.
    std::string Spooled(uint32_t id)
    {
        // The id in the file name keeps the jobs of one test apart: job 7 becomes job7.pdf.
        return TDrawnDocumentsCupsTest::Spooled(id, "job" + std::to_string(id) + ".pdf");
    }

    TCountingConverter Converter;
    std::vector<uint32_t> Ids;

private:
    OfficeConverter* m_previous = nullptr;
};

TEST_F(OfficeDocumentsCupsTest, WordRangeWithTwoCopiesIsOneCollatedJobOnTheChosenQueue)
{
    const std::string defaultBefore = Spooler.DefaultPrinterName();
    // Kept as an optional, so that a file absent before the print must also be absent after it.
    const std::optional<std::string> lpoptionsBefore
        = ReadWholeFile(std::string(std::getenv("HOME")) + "/.cups/lpoptions");
    ASSERT_EQ(defaultBefore, "PPD1");

    TJobFileDOCInfo info;
    Describe(info, Fixtures().Folder(), "letter.docx");
    info.Range = "2-3";
    // Queued before the print call: it can only run inside the wait for LibreOffice.
    bool served = false;
    QTimer::singleShot(0, [&served] { served = true; });
    ASSERT_EQ(PrintOn("PPD2", info, 2), "");

    EXPECT_TRUE(served) << "the GUI thread's event loop ran while the document converted";
    EXPECT_EQ(Converter.Count, 1);
    ASSERT_EQ(Ids.size(), 1u);
    std::map<std::string, std::string> job = Cups.JobAttributes(static_cast<int>(Ids[0]));
    EXPECT_EQ(job["job-printer-uri"].substr(job["job-printer-uri"].rfind('/') + 1), "PPD2");
    EXPECT_EQ(job["job-name"], "letter.docx");
    EXPECT_EQ(job["copies"], "2");
    EXPECT_EQ(job["multiple-document-handling"], "separate-documents-collated-copies");
    const std::string spooled = Spooled(Ids[0]);
    // The range 2-3 makes two pages. Two copies do not make it four, because the copies are an
    // attribute of the job and not repeated pages in the document.
    EXPECT_EQ(PdfPages(spooled), 2);
    EXPECT_EQ(PageLabels(spooled), (std::vector<int> { 2, 3 }));
    EXPECT_EQ(Spooler.DefaultPrinterName(), defaultBefore);
    EXPECT_EQ(ReadWholeFile(std::string(std::getenv("HOME")) + "/.cups/lpoptions"), lpoptionsBefore);
}

TEST_F(OfficeDocumentsCupsTest, ReverseAndManualDuplexPickPagesOfOneConversion)
{
    TJobFileDOCInfo info;
    Describe(info, Fixtures().Folder(), "five.docx");
    std::vector<std::string> prompts;
    info.OnDuplexMessage = [&prompts](const std::string& message) { prompts.push_back(message); };
    Printer.SetPrinter("PPD2");
    Printer.SetRawMode(false);
    Printer.SetTitle("five.docx");
    // One document object serves the page count and both Print calls, which is why Count must end
    // at 1. The changes made to info below must take effect at the next Print.
    TFileWDOC document(info.FilePath(), Printer, info);
    ASSERT_EQ(document.GetPageCount(), 5);

    info.Range = "2-3";
    info.Reverse = true;
    document.Print();
    info.Range = "1-5";
    info.Reverse = false;
    info.ManualDuplex = true;
    info.DuplexMessage = "Turn the sheets";
    document.Print();

    EXPECT_EQ(Converter.Count, 1);
    // One job for the reversed range, and two for the manual duplex print.
    ASSERT_EQ(Ids.size(), 3u);
    EXPECT_EQ(PageLabels(Spooled(Ids[0])), (std::vector<int> { 3, 2 }));
    // The five pages are split into the even ones, last to first (4, 2), and then the odd ones in
    // order (1, 3, 5). Page 5 has no even page to pair with. One prompt serves the two passes.
    EXPECT_EQ(PageLabels(Spooled(Ids[1])), (std::vector<int> { 4, 2 }));
    EXPECT_EQ(PageLabels(Spooled(Ids[2])), (std::vector<int> { 1, 3, 5 }));
    EXPECT_EQ(prompts, (std::vector<std::string> { "Turn the sheets" }));
}

TEST_F(OfficeDocumentsCupsTest, ExcelFromPageTwoToZeroPrintsToTheEndWithThePassword)
{
    TJobFileXLSInfo info;
    Describe(info, Fixtures().Folder(), "sheets-locked.xlsx");
    info.Password = "encrypted";
    // The callback ignores the text in Password and supplies the clear password itself, so the
    // workbook opens only if the callback's result reaches LibreOffice.
    info.OnDecryptPassword = [](const std::string&) { return std::string(kOfficeFixturePassword); };
    info.FromPage = 2;
    // A last page of 0 means up to the end: from page 2 of this three-page workbook that gives 2
    // and 3.
    info.ToPage = 0;
    ASSERT_EQ(PrintOn("PPD2", info, 1), "");
    ASSERT_EQ(Ids.size(), 1u);
    EXPECT_EQ(PageLabels(Spooled(Ids[0])), (std::vector<int> { 2, 3 }));
}

TEST_F(OfficeDocumentsCupsTest, TheRightPasswordPrintsAndAWrongOneFails)
{
    struct Case {
        const char* password;
        bool prints;
    } cases[] = { { kOfficeFixturePassword, true }, { "Wrong-1", false } };
    for (const Case& c : cases) {
        // Drops the job of the case before, which would otherwise make the check for no job fail
        // in the wrong-password case.
        Ids.clear();
        TJobFileDOCInfo info;
        Describe(info, Fixtures().Folder(), "letter-locked.docx");
        info.Password = "encrypted";
        info.OnDecryptPassword = [&c](const std::string&) { return std::string(c.password); };
        const std::string error = PrintOn("PPD2", info, 1);
        if (c.prints) {
            EXPECT_EQ(error, "");
            ASSERT_EQ(Ids.size(), 1u);
            EXPECT_EQ(PageLabels(Spooled(Ids[0])), (std::vector<int> { 1, 2, 3 }));
        } else {
            // rfind with position 0 can match only at the start, so this checks the prefix and
            // leaves the converter's own wording open.
            EXPECT_EQ(error.rfind("Error on printing Word doc: ", 0), 0u) << error;
            EXPECT_EQ(error.find(c.password), std::string::npos) << "no password in an error text";
            EXPECT_TRUE(Ids.empty());
        }
    }
}

TEST_F(OfficeDocumentsCupsTest, WithoutSofficeOnThePathWordSeemsNotToBeInstalled)
{
    // PATH belongs to the whole process. It is replaced by the test folder alone, so an installed
    // soffice cannot be found, and it is put back before the checks.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", Folder.Path().c_str(), 1);
    TJobFileDOCInfo info;
    Describe(info, Fixtures().Folder(), "letter.docx");
    const std::string error = PrintOn("PPD2", info, 1);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(error,
        "Microsoft Word seems not to be installed in this machine. \r\n EOfficeNotFound: "
        "soffice was not found on the search path");
    EXPECT_TRUE(Ids.empty());
}

TEST_F(OfficeDocumentsCupsTest, AnOfficeFileOfNoStatedTypeConvertsWithoutRunningItsMacro)
{
    // The fixtures outlive a single test, so a marker left from earlier would look like a macro
    // that ran now.
    std::filesystem::remove(Fixtures().Marker());
    TJobFileDocumentGenericInfo info;
    Describe(info, Fixtures().Folder(), "macro.odt");
    ASSERT_EQ(PrintOn("PPD2", info, 2), "");
    // A missing marker means something only because the print above succeeded, so the document
    // really was loaded.
    EXPECT_FALSE(std::filesystem::exists(Fixtures().Marker())) << "the document's load macro ran";
    ASSERT_EQ(Ids.size(), 1u);
    std::map<std::string, std::string> job = Cups.JobAttributes(static_cast<int>(Ids[0]));
    EXPECT_EQ(job["copies"], "2");
    EXPECT_EQ(job["multiple-document-handling"], "separate-documents-collated-copies");
    EXPECT_EQ(PdfPages(Spooled(Ids[0])), 1);
}

TEST_F(OfficeDocumentsCupsTest, TextAndPdfFilesAreTypedByTheServerAndFollowedByTheirJobIds)
{
    WriteText(Folder / "notes.txt", "A plain text for the server's text filter\n");
    WriteTestPdf(Folder / "report.pdf", { { 595, 842 } }, "Report");
    for (const std::string name : { "notes.txt", "report.pdf" }) {
        Ids.clear();
        TJobFileGenericInfo info;
        Describe(info, Folder.Path(), name);
        ASSERT_EQ(PrintOn("PPD1", info, 1), "") << name;
        ASSERT_EQ(Ids.size(), 1u) << name;
        ASSERT_GT(Ids[0], 0u) << name;
        EXPECT_EQ(Cups.JobAttributes(static_cast<int>(Ids[0]))["job-name"], name);
        // The spooled bytes equal the file's, so nothing converted or rewrote it on the way to the
        // server.
        EXPECT_EQ(Cups.SpooledDocument(static_cast<int>(Ids[0])), *ReadWholeFile(Folder / name)) << "sent as it is";
        EXPECT_EQ(Cups.WaitForJobEnd(static_cast<int>(Ids[0]), std::chrono::seconds(60)), "completed") << name;
    }
    // Both went through the PostScript driver's filters.
    ASSERT_TRUE(Cups.Capture("PPD1").WaitForConnections(2));
    for (const std::string& output : Cups.Capture("PPD1").Received())
        EXPECT_EQ(output.rfind("%!PS", 0), 0u);
    // Neither file took the way through LibreOffice.
    EXPECT_EQ(Converter.Count, 0);
}

TEST_F(OfficeDocumentsCupsTest, AFileTheServerCannotTypeFailsWithItsCause)
{
    std::string noise(4096, '\0');
    // The fixed seed gives the same 4096 bytes on every run, so the server's typing of them cannot
    // change from one run to the next.
    std::mt19937 random(42);
    for (char& c : noise)
        c = static_cast<char>(random());
    WriteText(Folder / "blob.bin", noise);
    TJobFileGenericInfo info;
    Describe(info, Folder.Path(), "blob.bin");
    const std::string error = PrintOn("PPD1", info, 1);
    EXPECT_EQ(error, "blob.bin: the print server does not know this kind of file");
    EXPECT_TRUE(Ids.empty()) << "a refused file is never reported as a job";
    // The server's first job: held while it was typed, then cancelled before a byte went out.
    EXPECT_EQ(Cups.WaitForJobEnd(1), "canceled");
    // Shows an absence, so it has to wait: half a second must pass without a connection to the
    // printer.
    EXPECT_FALSE(Cups.Capture("PPD1").WaitForConnections(1, std::chrono::milliseconds(500)));
}

} // namespace
