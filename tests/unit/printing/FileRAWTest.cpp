// Raw data through the printer object on the fake spooler: every copy in one raw document, the
// data byte for byte, streamed in chunks, and no job left behind when the spooler takes nothing.

#include "printing/documents/FileRAW.h"
#include "FakePrinters.h"
#include "TempFolder.h"

#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

// Each test gets a temporary folder with one data file and a fake default printer named "Label";
// the job goes through TJobFileRAW::CreateFile and Print, and the checks read what Spooler
// recorded.
class FileRAWTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(RawPrinter("Label"));
        Spooler.SetDefaultPrinter("Label");
        Make();
        Info.Folder = Folder.Path() + "/";
        Info.FileName = "raw0001";
        Info.Copies = 1;
        // Keeps the ids passed to the callback, so a test can tell a finished job from a failed
        // one, which must leave Reported empty.
        Info.OnJobCreated = [this](uint32_t id) { Reported.push_back(id); };
        P().SetTitle("raw0001");
    }

    void WriteData(const std::string& bytes) { std::ofstream(Folder / Info.FileName, std::ios::binary) << bytes; }
    std::string PrintError()
    {
        // CreateFile and Print share the try block, so a failure to open the data and a refusal by
        // the spooler both come back as text; an empty string means that printing succeeded.
        try {
            Info.CreateFile(P())->Print();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TempFolder Folder;
    TJobFileRAW Info;
    std::vector<uint32_t> Reported;
};

TEST_F(FileRAWTest, AllCopiesGoIntoOneRawDocument)
{
    WriteData("PCC=3|ABC");
    Info.Copies = 3;
    auto document = Info.CreateFile(P());
    EXPECT_EQ(document->GetPageCount(), 1);
    document->Print();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    const auto& job = Spooler.Jobs()[0];
    EXPECT_TRUE(job.raw);
    EXPECT_EQ(job.bytes, "PCC=3|ABCPCC=3|ABCPCC=3|ABC") << "the prefix stays in the data";
    EXPECT_EQ(job.title, "raw0001");
    EXPECT_EQ(job.dataType, "RAW");
    EXPECT_TRUE(job.finished);
    EXPECT_EQ(Reported, (std::vector<uint32_t> { job.id }));
    EXPECT_TRUE(P().RawMode());
    EXPECT_FALSE(P().Printing());
}

TEST_F(FileRAWTest, LargeDataIsStreamedInChunksAndArrivesWhole)
{
    std::string data(600 * 1024 + 7, '\0');
    // The pattern repeats after 251 bytes, which does not divide the chunk size of 262144, so
    // chunks that are swapped or sent twice would change the result.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 % 251);
    WriteData(data);
    Info.Copies = 2;
    Info.CreateFile(P())->Print();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_TRUE(Spooler.Jobs()[0].bytes == data + data);
    // 614407 bytes are two full chunks of 262144 and a rest of 90119, so 3 writes per copy and 6
    // for two copies.
    EXPECT_EQ(Spooler.CountCalls("Write "), 6) << "three chunks of at most 256 KiB per copy";
}

TEST_F(FileRAWTest, EmptyDataGivesAnEmptyDocumentAndItsId)
{
    WriteData("");
    Info.CreateFile(P())->Print();
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_EQ(Spooler.Jobs()[0].bytes, "");
    EXPECT_EQ(Reported, (std::vector<uint32_t> { Spooler.Jobs()[0].id }));
}

TEST_F(FileRAWTest, RefusedDataAbortsTheDocumentAndFails)
{
    WriteData("ABC");
    Spooler.FailNext(FakeSpoolApi::Step::Write, "refused");
    EXPECT_EQ(PrintError(), "Could not send the raw data to the printer \"Label\"");
    // The start succeeded before the write was refused, so a job exists; it must be aborted and
    // its id not reported.
    ASSERT_EQ(Spooler.Jobs().size(), 1u);
    EXPECT_TRUE(Spooler.Jobs()[0].aborted);
    EXPECT_FALSE(P().Printing());
    EXPECT_TRUE(Reported.empty());
}

TEST_F(FileRAWTest, RefusedStartFailsWithTheSpoolersReasonWhateverTheSize)
{
    // Empty data matters here because a refused start has to raise the error even when there are
    // no bytes to send.
    for (const std::string data : { "ABC", "" }) {
        WriteData(data);
        Spooler.FailNext(FakeSpoolApi::Step::StartRaw, "queue stopped");
        EXPECT_EQ(PrintError(), "Could not send the raw data to the printer \"Label\": queue stopped")
            << data.size() << " bytes";
        EXPECT_FALSE(P().Printing());
        EXPECT_TRUE(Reported.empty()) << "no job to follow";
        EXPECT_TRUE(Spooler.Jobs().empty());
    }
    WriteData("DEF");
    Info.CreateFile(P())->Print();
    ASSERT_EQ(Spooler.Jobs().size(), 1u) << "the next document opens the printer again";
    EXPECT_EQ(Spooler.Jobs()[0].bytes, "DEF");
}

TEST_F(FileRAWTest, MissingFileOrBadCopiesFailBeforeTheSpooler)
{
    // A result of 0 from rfind with position 0 means that the message begins with this text; what
    // follows it is left open.
    EXPECT_EQ(PrintError().rfind("Cannot open file \"" + Folder.Path() + "/raw0001\". No such file", 0), 0u);
    WriteData("ABC");
    // 0 and 10000 lie just outside the accepted range of 1 to 9999.
    Info.Copies = 0;
    EXPECT_EQ(PrintError(), "Invalid number of copies 0: it must be from 1 to 9999");
    Info.Copies = 10000;
    EXPECT_EQ(PrintError(), "Invalid number of copies 10000: it must be from 1 to 9999");
    EXPECT_EQ(Spooler.CountCalls("StartRawDocument"), 0);
}

} // namespace
