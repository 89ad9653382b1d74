// What a page can make the built program hold is bounded: a message nested far too deep and a TCP
// session to a device that never reads each end with an error reply and the last reply, while the
// program's peak memory stays within 64 MiB of its idle figure; print jobs of the most PDF pages a
// job may have and of a text of one long line print, and those of more PDF pages are refused
// before anything of them is drawn.

#include "LoopbackSocket.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "ProcessMemory.h"
#include "ProgramFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestJobBodies.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "TestTifs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <sys/socket.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

constexpr uint64_t kPeakBound = 64u << 20;

std::string Envelope(const std::string& id, const std::string& type, const std::string& parameters)
{
    return DumpJson(Json { { "id", id }, { "type", type }, { "data", parameters } });
}

class BoundsProgramTest : public ProgramTest {
protected:
    // The peak from now on, starting at the program's present figure.
    uint64_t IdleFigure()
    {
        EXPECT_TRUE(ResetPeakMemory(sandbox.Pid()));
        return PeakMemoryOf(sandbox.Pid());
    }
    void ExpectPeakWithin(uint64_t idle, uint64_t bound = kPeakBound)
    {
        // The idle figure may be read a little above the peak the kernel keeps: no growth then.
        const uint64_t peak = std::max(PeakMemoryOf(sandbox.Pid()), idle);
        EXPECT_LT(peak - idle, bound) << "idle " << (idle >> 20) << " MiB, peak " << (peak >> 20) << " MiB";
        RecordProperty("idle_MiB", std::to_string(idle >> 20));
        RecordProperty("peak_MiB", std::to_string(peak >> 20));
    }
};

TEST_F(BoundsProgramTest, MessagesNestedTooDeepAreRefusedWithinBoundedMemory)
{
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    const uint64_t idle = IdleFigure();
    const std::string refused = "Error: Malformed message. JSON nested deeper than 64 levels";
    const struct {
        const char* what;
        std::string id;
        std::string type;
        int arrays; // inside the parameters object
        bool refused;
    } cases[] = {
        { "64 levels", "deep64", "ping", 63, false },
        { "65 levels", "deep65", "ping", 64, true },
        { "10,000 levels (20 KB)", "deep10k", "printers_complete_list", 10000, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parameters = R"({"printer_name":)" + std::string(static_cast<size_t>(c.arrays), '[')
            + std::string(static_cast<size_t>(c.arrays), ']') + "}";
        ASSERT_TRUE(client.SendFrame(kText, Envelope(c.id, c.type, parameters)));
        const auto replies = ReadUntil(client, c.id, [](const Json& reply) { return reply.contains("last"); });
        ASSERT_EQ(replies.size(), 2u);
        if (c.refused) {
            EXPECT_EQ(replies[0], Json({ { "id", c.id }, { "type", "error" }, { "data", refused } }));
            EXPECT_EQ(CountLogged("error", "Job ID " + c.id + "\r\nAdditional info: " + refused), 1u);
        } else {
            EXPECT_EQ(replies[0]["data"], Json({ { "pong", nullptr } }));
        }
        EXPECT_TRUE(replies[1].contains("last"));
    }
    EXPECT_EQ(Ask(client, "after", "ping", Json::object()).size(), 2u) << "the connection goes on";
    ExpectPeakWithin(idle);
}

TEST_F(BoundsProgramTest, ATcpDeviceThatNeverReadsEndsItsSessionWithinBoundedMemory)
{
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n127.0.0.1:*\r\n");
    if (HasFatalFailure())
        return;
    int port = 0;
    const int listener = ListenOnLoopback(port, 1);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const uint64_t idle = IdleFigure();

    // The largest receive buffer a page can ask for: the session reads with 1 MiB at most.
    const Json request = { { "address", "127.0.0.1" }, { "port", port }, { "receive_buffer_size", INT_MAX } };
    ASSERT_TRUE(client.SendFrame(kText, Envelope("t", "tcp", DumpJson(request))));
    const auto connected = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(connected.size(), 1u);
    ASSERT_EQ(connected[0]["data"], Json({ { "result", "Connected" } }));
    const int device = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(device, 0);
    ASSERT_EQ(::send(device, "ready", 5, MSG_NOSIGNAL), 5);
    const auto ready = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["data"], Json({ { "data", "ready" } }));

    // The device reads nothing: the page writes 3 MiB at a time until the session refuses more.
    const std::string chunk(3 << 20, 'x');
    const std::string message = Envelope("t", "tcp", DumpJson(Json { { "data", chunk } }));
    const int sent = SendUntilAnswered(client, message, 40);
    ASSERT_GT(sent, 0);
    const size_t written = static_cast<size_t>(sent) * chunk.size();
    const auto replies = ReadUntil(client, "t", [](const Json& reply) { return reply.contains("last"); });
    ASSERT_EQ(replies.size(), 2u) << written << " bytes written";
    EXPECT_EQ(replies[0]["data"],
        "Could not send data to `127.0.0.1:" + std::to_string(port)
            + "`: more than 16 MiB would wait for the device to take it");
    EXPECT_TRUE(replies[1].contains("last"));
    EXPECT_GT(written, 16u << 20);
    EXPECT_LT(written, 40u << 20) << "the kernel holds a few MiB, the session at most 16";
    ExpectPeakWithin(idle);
    RecordProperty("written_MiB", std::to_string(written >> 20));
    ::close(device);
    ::close(listener);
}

// Pictures are bounded per picture or frame by their header, and a TIF frame within the bound is
// decoded a band at a time at the size it is printed at: small uploads that declare or deflate to
// huge pictures end with their last reply within bounded memory.
class BoundedPicturesProgramTest : public BoundsProgramTest {
protected:
    /// A job of one file (its descriptor's type, fitted to the page) to the raw queue; its replies
    /// up to the last.
    std::vector<Json> PrintFile(const std::string& id, const std::string& name, int type, const std::string& bytes)
    {
        const Json files
            = Json::array({ { { "file_name", name }, { "file_type", type }, { "copies", 1 }, { "sizing", 1 } } });
        const std::string zip = MakeZip({ { "metadata.json", DumpJson(files) }, { name, bytes } });
        if (!client.SendFrame(
                kBinary, PrintJobFrame(PrintJobBody(zip, Json { { "type", 1 }, { "name", "RAW1" } }), id)))
            return {};
        return ReadUntil(client, id, IsLast);
    }

    TPrivateCups cups { { { "RAW1" }, {}, "RAW1" } };
    TempFolder folder;
    TestWsClient client { std::chrono::seconds(120) };
};

/// A frame of width x height of one colour per 500 rows: hundreds of megabytes of pixels in a file
/// of a few hundred kilobytes.
TTifSpec PatternFrame(uint32_t width, uint32_t height, uint16_t samples)
{
    TTifSpec f;
    f.width = width;
    f.height = height;
    f.samples = samples;
    f.photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    f.dpi = 100;
    f.row = [width, samples](uint32_t y, std::vector<unsigned char>& row) {
        row.resize(std::size_t(width) * samples);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(y / 500 * 8 + i % samples * 60);
    };
    return f;
}

TEST_F(BoundedPicturesProgramTest, HugePicturesAndFramesPrintOrAreRefusedWithinBoundedMemory)
{
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    WriteTestTif(folder / "deflated.tif", { PatternFrame(15000, 15000, 3) });
    WriteTestTif(folder / "bound.tif", { PatternFrame(16384, 16384, 1) });
    WriteGreyTifDeclaring(folder / "over.tif", 16385, 16384, 8);
    WritePngDeclaring(folder / "over.png", 16385, 16384);
    const std::string over = " The picture has 16385 x 16384 pixels, more than the 268435456 a picture may have.";
    const struct {
        const char* what;
        std::string name;
        int type;
        std::string error; // empty: prints
    } cases[] = {
        { "15000 x 15000 colour TIF, deflated", "deflated.tif", 8, "" },
        { "16384 x 16384 grey TIF, just at the bound", "bound.tif", 8, "" },
        { "TIF frame of 16385 x 16384", "over.tif", 8, "Could not load frame 1 of the TIF file." + over },
        { "PNG of 16385 x 16384", "over.png", 0, "Could not load image file." + over },
    };
    size_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = ReadText(folder / c.name);
        EXPECT_LT(bytes.size(), 2u << 20) << "a small upload";
        const uint64_t idle = IdleFigure();
        const auto replies = PrintFile("picture" + std::to_string(&c - cases), c.name, c.type, bytes);
        ASSERT_GE(replies.size(), 3u);
        EXPECT_TRUE(IsData(replies.front(), kParsingOk)) << replies.front();
        EXPECT_TRUE(IsLast(replies.back()));
        if (c.error.empty()) {
            EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone)) << replies[replies.size() - 2];
            ++printed;
            ASSERT_TRUE(cups.Capture("RAW1").WaitForConnections(printed, std::chrono::seconds(60)));
            EXPECT_THAT(cups.Capture("RAW1").Received().back(), ::testing::StartsWith("%PDF"));
        } else {
            EXPECT_EQ(replies[replies.size() - 2],
                Json({ { "id", replies.back()["id"] }, { "type", "error" }, { "data", "Job cancelled: " + c.error } }));
        }
        ExpectPeakWithin(idle);
    }
}

class PrintBoundsProgramTest : public BoundsProgramTest {
protected:
    /// A raw queue: the drawn documents reach its capture listener as the program spooled them.
    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.driverQueues = {};
        options.defaultQueue = "RAW1";
        return options;
    }
    static std::string Pdf(const TempFolder& folder, int pages)
    {
        const std::string path = folder / ("blank" + std::to_string(pages) + ".pdf");
        WriteBlankPdf(path, pages);
        return ReadText(path);
    }

    TPrivateCups cups { Queues() };
    TempFolder folder;
};

TEST_F(PrintBoundsProgramTest, PdfPagesOfAJobAndALongLineOfTextWithinBoundedMemory)
{
    TestWsClient client { std::chrono::seconds(120) };
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    const std::string refusedJob
        = "it has 5001 pages, more than the 5000 left of the 10000 that the PDF documents of a job may have";
    const Json half = { { "file_name", "a.pdf" }, { "file_type", 5 } };
    const Json more = { { "file_name", "b.pdf" }, { "file_type", 5 } };
    const std::string halfPdf = Pdf(folder, 5000), morePdf = Pdf(folder, 5001);
    const auto group = [&](const std::string& metadata, const std::vector<TZipEntry>& entries) {
        std::vector<TZipEntry> all { { "metadata.json", metadata } };
        all.insert(all.end(), entries.begin(), entries.end());
        return MakeZip(all);
    };
    const struct {
        const char* what;
        Json files;
        std::vector<TZipEntry> entries;
        std::string error; // "" when it prints
        int printedPdfPages = 0;
    } cases[] = {
        { "a PDF of 10,000 pages", Json::array({ { { "file_name", "p.pdf" }, { "file_type", 5 } } }),
            { { "p.pdf", Pdf(folder, 10000) } }, "", 10000 },
        { "a PDF of 10,001 pages", Json::array({ { { "file_name", "p.pdf" }, { "file_type", 5 } } }),
            { { "p.pdf", Pdf(folder, 10001) } },
            "Could not open the PDF file \"p.pdf\": it has 10001 pages, more than the 10000 a document may have" },
        { "two PDF files of 5,000 and 5,001 pages", Json::array({ half, more }),
            { { "a.pdf", halfPdf }, { "b.pdf", morePdf } }, "Could not open the PDF file \"b.pdf\": " + refusedJob,
            5000 },
        { "a group of PDF members of 5,000 and 5,001 pages",
            Json::array({ { { "file_name", "g.zip" }, { "file_type", 7 } } }),
            { { "g.zip",
                group(DumpJson(Json::array({ half, more })), { { "a.pdf", halfPdf }, { "b.pdf", morePdf } }) } },
            "Could not open the PDF file \"b.pdf\": " + refusedJob },
        { "a text of one 8 MiB line", Json::array({ { { "file_name", "line.txt" }, { "file_type", 6 } } }),
            { { "line.txt", std::string(8u << 20, 'w') } }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json files = c.files;
        for (Json& file : files)
            file["copies"] = 1;
        std::vector<TZipEntry> entries { { "metadata.json", DumpJson(files) } };
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        const std::string body = PrintJobBody(MakeZip(entries), Json { { "type", 1 }, { "name", "RAW1" } });
        const uint64_t idle = IdleFigure();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.SendFrame(kBinary, PrintJobFrame(body, "pdfbound")));
        const std::vector<Json> replies = ReadUntil(client, "pdfbound", IsLast);
        RecordProperty(std::string(c.what) + " ms",
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count()));
        ASSERT_GE(replies.size(), 2u);
        EXPECT_TRUE(IsLast(replies.back()));
        if (!c.error.empty()) {
            const Json& error = replies[replies.size() - 2];
            EXPECT_EQ(error["type"], "error") << error;
            EXPECT_THAT(error["data"].get<std::string>(), ::testing::HasSubstr(c.error));
        } else {
            EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone)) << replies[replies.size() - 2];
        }
        // The pages of a PDF that prints are held by libqpdf while they are placed on the sheets
        // (the source document's, the drawn sheets' and the placed copies, about 30 KiB a page
        // here): that much more, which the cap on a job's PDF pages bounds.
        ExpectPeakWithin(idle, kPeakBound + uint64_t(c.printedPdfPages) * (40u << 10));
        // Nothing of the job's documents is kept once it has ended.
        const uint64_t after = ResidentMemoryOf(sandbox.Pid());
        EXPECT_LT(after - std::min(after, idle), kPeakBound)
            << "idle " << (idle >> 20) << " MiB, after the job " << (after >> 20) << " MiB";
    }
}

} // namespace
