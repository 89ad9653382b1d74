// Raw jobs through the spooler kinds on a private cupsd: copies in one job byte for byte, the
// "PCC=" prefix kept, the job id reported, an empty job that leaves nothing held, a refusing queue's
// reason, and the lookup of a job that another program handed to the spooler.

#include "GuiApplication.h"
#include "PrivateCups.h"
#include "TempFolder.h"
#include "core/AppUtils.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/documents/DocumentTypes.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/kinds/ClientPrintPrinterParser.h"
#include "printing/printer/OSPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

// Prints through kinds made by CreatePrinterParser and judges the outcome from both ends: the
// bytes RAW1's capture received, and what the server tells about the job. PrintRaw writes the
// bytes into the temporary folder and prints that file; ids come back through OnJobCreated into
// Reported, and the tests use them to ask the server. The last test registers its own document
// type, which hands its pages to lp and returns no id, so the id reported there must come from a
// lookup.
class PrinterKindsCupsTest : public ::testing::Test {
protected:
    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.rawQueues = { "RAW1" };
        options.driverQueues = { "PPD1" };
        options.defaultQueue = "PPD1";
        return options;
    }

    void SetUp() override
    {
        EnsureGuiApplication();
        Raw.Folder = Folder.Path() + "/";
        Raw.FileName = "raw0001";
        // Appends instead of overwriting, so a print that makes two jobs shows up as two entries.
        Raw.OnJobCreated = [this](uint32_t id) { Reported.push_back(id); };
    }

    // Does not clear Reported: a test that prints more than once has to do so itself. Truncating
    // lets every print reuse the one file name.
    void PrintRaw(const std::string& data, int copies)
    {
        std::ofstream(Folder / Raw.FileName, std::ios::binary | std::ios::trunc) << data;
        Raw.Copies = copies;
        auto kind = CreatePrinterParser(1, ParseJson(R"({"name":"RAW1"})"));
        kind->Copies = copies;
        Printer.SetRawMode(true);
        kind->Print(Raw, Printer);
    }

    // Members are built in this order, before SetUp runs: the server is up before the spooler and
    // printer objects exist, and is destroyed after them. Printer is constructed on Spooler, so it
    // has to follow it.
    TPrivateCups Cups { Queues() };
    CupsSpoolApi Spooler;
    TSpoolerPrinter Printer { Spooler };
    TempFolder Folder;
    TJobFileRAW Raw;
    std::vector<uint32_t> Reported;
};

TEST_F(PrinterKindsCupsTest, CopiesArriveInOneJob)
{
    struct Case {
        std::string data;
        int copies;
        std::string printed;
    };
    const Case cases[] = { { "ABC", 3, "ABCABCABC" }, { "PCC=2|XY", 2, "PCC=2|XYPCC=2|XY" } };
    // The capture accumulates over the loop, so the count to wait for grows with it: 1 for the
    // first case, 2 for the second.
    std::size_t connections = 0;
    for (const Case& c : cases) {
        Reported.clear();
        PrintRaw(c.data, c.copies);
        ASSERT_EQ(Reported.size(), 1u) << c.data;
        ASSERT_GT(Reported[0], 0u);
        EXPECT_EQ(Cups.WaitForJobEnd(static_cast<int>(Reported[0])), "completed") << c.data;
        ASSERT_TRUE(Cups.Capture("RAW1").WaitForConnections(++connections));
        EXPECT_EQ(Cups.Capture("RAW1").Received().back(), c.printed);
        const auto attributes = Cups.JobAttributes(static_cast<int>(Reported[0]));
        EXPECT_EQ(attributes.at("job-name"), "raw0001");
        EXPECT_EQ(attributes.count("copies"), 0u) << "the copies are in the data, never an option";
    }
    EXPECT_EQ(Cups.Capture("RAW1").Received().size(), 2u) << "one job per print";
}

// An id is reported even with no data, so the job does exist on the server; it must end as
// canceled and not linger among the active jobs.
TEST_F(PrinterKindsCupsTest, EmptyRawJobIsCanceledNotHeld)
{
    PrintRaw("", 1);
    ASSERT_EQ(Reported.size(), 1u);
    ASSERT_GT(Reported[0], 0u);
    EXPECT_EQ(Cups.WaitForJobEnd(static_cast<int>(Reported[0])), "canceled");
    EXPECT_TRUE(Spooler.ActiveJobs().empty());
}

TEST_F(PrinterKindsCupsTest, RawJobToARefusingQueueFailsWithTheServersReasonWhateverItsSize)
{
    Cups.RunTool({ "cupsreject", "RAW1" });
    for (const std::string data : { "ABC", "" }) {
        std::string error;
        // If nothing is thrown, error stays empty and the prefix check below fails. Comparing
        // rfind from position 0 with 0 means "starts with".
        try {
            PrintRaw(data, 1);
        } catch (const EPrinter& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Could not send the raw data to the printer \"RAW1\": ", 0), 0u) << error;
        EXPECT_NE(error.find("not accepting"), std::string::npos) << error;
        EXPECT_TRUE(Reported.empty()) << data.size() << " bytes: reported as printed";
        EXPECT_FALSE(Printer.Printing());
    }
    // Each test has its own server, whose first job would get id 1; no attributes for it means
    // neither print created one.
    EXPECT_TRUE(Cups.JobAttributes(1).empty()) << "the server made no job";
}

/// A document that another program hands to the spooler (lp, holding the job so that it stays
/// active): no job id of its own.
class TOutsideDocument : public TFileBase {
public:
    TOutsideDocument(
        const std::string& path, TPrinter& printer, TJobFileInfo& info, TPrivateCups& cups, std::string* made)
        : TFileBase(path, printer, info)
        , m_cups(cups)
        , m_made(made)
    {
    }
    // Leaves two held jobs: one whose title contains the lower-cased path, then a decoy. Only the
    // first one's output goes to made, and 0 says that the id is unknown.
    uint32_t PrintAll() override
    {
        *m_made
            = m_cups.RunTool({ "lp", "-d", "RAW1", "-H", "hold", "-t", "viewer - " + LowerAscii(FilePath), FilePath });
        m_cups.RunTool({ "lp", "-d", "RAW1", "-H", "hold", "-t", "another file", FilePath });
        return 0;
    }
    int32_t GetPageCount() override { return 1; }

private:
    // Neither is owned; both must outlive the document.
    TPrivateCups& m_cups;
    std::string* m_made;
};

// "RAW1-" has five characters, so atoi starts at the "7" and stops at the space, giving 7. Output
// without a request id gives 0, which is no valid job id.
int RequestId(const std::string& lpOutput)
{
    // "request id is RAW1-7 (1 file(s))"
    const std::size_t dash = lpOutput.find("RAW1-");
    return dash == std::string::npos ? 0 : std::atoi(lpOutput.c_str() + dash + 5);
}

TEST_F(PrinterKindsCupsTest, JobOfAnotherProgramIsFoundByItsTitle)
{
    std::string made;
    const TDocumentFactory previous = DocumentTypes().Register(
        TDocumentType::Generic, [&](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
            return std::make_unique<TOutsideDocument>(path, printer, info, Cups, &made);
        });
    TJobFileGenericInfo info;
    info.Folder = Folder.Path();
    info.FileName = "It's 50% [Done].txt";
    info.Copies = 1;
    std::ofstream(Folder / info.FileName) << "text";
    std::vector<uint32_t> reported;
    info.OnJobCreated = [&](uint32_t id) { reported.push_back(id); };
    // The same title a second before the pass: an older job that must not be taken.
    const int older = RequestId(
        Cups.RunTool({ "lp", "-d", "RAW1", "-H", "hold", "-t", "It's 50% [Done].txt", Folder / info.FileName }));
    // CUPS keeps creation times in whole seconds, so more than one second is needed for the older
    // job to be distinguishable by time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    auto kind = CreatePrinterParser(1, ParseJson(R"({"name":"RAW1"})"));
    kind->Copies = 1;
    // The factory refers to locals of this test, so the registration is undone right after
    // printing, before an ASSERT can return early.
    kind->Print(info, Printer);
    if (previous)
        DocumentTypes().Register(TDocumentType::Generic, previous);
    else
        DocumentTypes().Unregister(TDocumentType::Generic);

    ASSERT_GT(older, 0);
    ASSERT_GT(RequestId(made), older) << made;
    // Exactly one id: neither the older job with the same title nor the decoy sent after the right
    // one.
    EXPECT_EQ(reported, (std::vector<uint32_t> { static_cast<uint32_t>(RequestId(made)) }));
    // The older job, the matching one and the decoy, all still held.
    EXPECT_EQ(Spooler.ActiveJobs().size(), 3u);
    Cups.RunTool({ "cancel", "-a", "RAW1" });
}

} // namespace
