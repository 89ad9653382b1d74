// Every print job owns its printer settings, on a private cupsd through the print-job operation of
// two pages: nothing one job sets reaches the next, the manual-duplex prompt (during which other
// pages print and a queue is added) gives the second pass the job's own printer and settings, the
// printer list comes back after a print server restart, a deleted queue leaves nothing behind, and
// the print dialog's settings become the job's. The queues are stopped, so jobs stay as they were
// submitted and no filter runs.

#include "GuiGapMeter.h"
#include "PdfInspect.h"
#include "PrintJobFrames.h"
#include "PrivateCups.h"
#include "QtDispatcherFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TestPdfs.h"
#include "core/Stream.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/printer/OSPrinters.h"
#include "prompts/PrintDialog.h"

#include <QTimer>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace pb;
using namespace pb::test;
using ::testing::HasSubstr;

namespace {

/// What CUPS holds of a drawn job: the options that carry printer settings (those present) and
/// the sizes of its sheets in points.
struct TSpooled {
    std::map<std::string, std::string> options;
    std::vector<std::pair<double, double>> sheets;
    bool operator==(const TSpooled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSpooled& spooled)
{
    for (const auto& [key, value] : spooled.options)
        out << key << "=" << value << " ";
    for (const auto& [w, h] : spooled.sheets)
        out << "[" << w << "x" << h << "]";
    return out;
}

Json Installed(const std::string& queue, const Json& more = Json::object())
{
    Json printer = { { "type", 1 }, { "name", queue } };
    for (const auto& [key, value] : more.items())
        printer[key] = value;
    return printer;
}

/// A print job of one file: its descriptor (with "file_name" and "file_type") and its bytes.
std::string OneFileJob(const Json& descriptor, const std::string& bytes, const Json& printer)
{
    Json file = { { "copies", 1 } };
    for (const auto& [key, value] : descriptor.items())
        file[key] = value;
    return PrintJobBody(MakeZip({ { "metadata.json", DumpJson(Json::array({ file })) },
                            { file["file_name"].get<std::string>(), bytes } }),
        printer);
}

/// The kinds that select a queue.
enum class TKind { Installed, Default, UserSelected };

const char* NameOf(TKind kind)
{
    switch (kind) {
    case TKind::Installed:
        return "installed";
    case TKind::Default:
        return "default";
    case TKind::UserSelected:
        return "user-selected";
    }
    return "";
}

class JobSettingsCupsTest : public QtDispatcherFixture {
protected:
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        Cups = std::make_unique<TPrivateCups>(TPrivateCupsOptions { { "RAW1" }, { "PPD1", "PPD2" }, "PPD1" });
        // PPD1 names no default tray, as the sample driver comes; PPD2 has one.
        Cups->RunTool({ "lpadmin", "-p", "PPD2", "-o", "media-source-default=top" });
        for (const char* queue : { "RAW1", "PPD1", "PPD2" })
            Cups->RunTool({ "cupsdisable", queue });
        Spooler = std::make_unique<CupsSpoolApi>();
        Jobs = std::make_unique<CupsSpoolApi>();
        InstallPrinter(std::make_unique<TSpoolerPrinter>(*Spooler));
        SetPrintDialog(&prompter);
        Other = OpenPage();
        Picture = EncodeBitmap(MakeRampBitmap(60, 40).get(), FIF_PNG);
    }
    void TearDown() override
    {
        QtDispatcherFixture::TearDown();
        SetPrintDialog(nullptr);
        FreePrinter();
        Jobs.reset();
        Spooler.reset();
        Cups.reset();
    }

    /// What a print job left: the spooler jobs it made (ascending) and its error replies.
    struct TSent {
        std::vector<uint32_t> jobs;
        std::vector<std::string> errors;
    };
    /// Sends a print job from page p; the operation prints everything before the delivery returns.
    TSent Print(Page& p, const std::string& body)
    {
        const std::vector<uint32_t> before = ActiveJobs();
        p.connection.Clear();
        TMemoryStream frame(PrintJobFrame(body, "job" + std::to_string(++m_sent)));
        p.connection.DeliverBinary(frame);
        EXPECT_TRUE(p.HasLast()) << "the operation ended";
        TSent sent;
        sent.errors = p.Errors();
        for (const uint32_t id : ActiveJobs())
            if (std::find(before.begin(), before.end(), id) == before.end())
                sent.jobs.push_back(id);
        return sent;
    }
    /// The ids of the jobs waiting in the stopped queues; none while the server is stopped.
    std::vector<uint32_t> ActiveJobs()
    {
        std::vector<uint32_t> ids;
        std::vector<TSpoolJobInfo> jobs;
        try {
            jobs = Jobs->ActiveJobs();
        } catch (const SpoolError&) {
        }
        for (const TSpoolJobInfo& job : jobs)
            ids.push_back(job.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    /// The job's settings and sheets as CUPS holds them.
    TSpooled Spooled(uint32_t id) const
    {
        const std::map<std::string, std::string> attributes = Cups->JobAttributes(static_cast<int>(id));
        TSpooled spooled;
        for (const char* key :
            { "media", "media-source", "sides", "copies", "print-color-mode", "multiple-document-handling" })
            if (const auto it = attributes.find(key); it != attributes.end())
                spooled.options[key] = it->second;
        spooled.sheets = PdfPageSizes(Cups->SpooledDocument(static_cast<int>(id)));
        return spooled;
    }
    std::string QueueOf(uint32_t id) const
    {
        const std::string uri = Cups->JobAttributes(static_cast<int>(id))["job-printer-uri"];
        return uri.substr(uri.rfind('/') + 1);
    }

    /// A picture job of kind for queue, the queue made the default or the dialog's choice first.
    std::string PictureJobOf(TKind kind, const std::string& queue, int copies = 1)
    {
        switch (kind) {
        case TKind::Installed:
            break;
        case TKind::Default:
            Cups->RunTool({ "lpadmin", "-d", queue });
            break;
        case TKind::UserSelected:
            prompter.QueuePrinterChoice(queue);
            break;
        }
        const Json printer = kind == TKind::Installed ? Installed(queue)
            : kind == TKind::Default                  ? Json { { "type", 0 } }
                                                      : Json { { "type", 5 } };
        return OneFileJob(
            Json { { "file_name", "plain.png" }, { "file_type", 0 }, { "copies", copies } }, Picture, printer);
    }
    /// The picture job of kind on queue as a printer object that printed nothing before makes it.
    const TSpooled& Fresh(TKind kind, const std::string& queue)
    {
        const auto key = std::make_pair(kind, queue);
        if (!m_fresh.contains(key)) {
            InstallPrinter(std::make_unique<TSpoolerPrinter>(*Spooler));
            const TSent sent = Print(*page, PictureJobOf(kind, queue));
            EXPECT_TRUE(sent.errors.empty()) << sent.errors.front();
            EXPECT_EQ(sent.jobs.size(), 1u);
            m_fresh[key] = sent.jobs.empty() ? TSpooled {} : Spooled(sent.jobs.front());
        }
        return m_fresh[key];
    }

    std::unique_ptr<TPrivateCups> Cups;
    std::unique_ptr<CupsSpoolApi> Spooler;
    /// The test's own connection to the server, for the job lists.
    std::unique_ptr<CupsSpoolApi> Jobs;
    Page* Other = nullptr;
    std::string Picture;

private:
    int m_sent = 0;
    std::map<std::pair<TKind, std::string>, TSpooled> m_fresh;
};

TEST_F(JobSettingsCupsTest, NothingAJobSetsReachesTheNextJob)
{
    const std::string text = "Some text\r\non two lines\r\n";
    std::string pdf;
    {
        TempFolder folder;
        WriteTestPdf(folder / "one.pdf", { { 612, 792 } }, "page");
        pdf = ReadText(folder / "one.pdf");
    }
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs sameAndAnother = { { "PPD1", "PPD1" }, { "PPD2", "PPD1" } };
    struct Case {
        const char* name;
        std::function<std::string(const std::string& queue)> first;
        const char* error; // of the first job, when it fails
        Pairs queues; // the first job's and the second job's
    };
    const auto picture = [&](const char* name, const std::string& queue, const Json& kind, int copies = 1) {
        return OneFileJob(
            Json { { "file_name", name }, { "file_type", 0 }, { "copies", copies } }, Picture, Installed(queue, kind));
    };
    const Case cases[] = {
        { "landscape text",
            [&](const std::string& q) {
                return OneFileJob(
                    Json { { "file_name", "wide.txt" }, { "file_type", 6 }, { "orientation", 1 } }, text, Installed(q));
            },
            nullptr, sameAndAnother },
        { "landscape text that does not fit",
            [&](const std::string& q) {
                return OneFileJob(Json { { "file_name", "wide.txt" }, { "file_type", 6 }, { "orientation", 3 },
                                      { "margin_left", 20 }, { "margin_right", 20 } },
                    text, Installed(q));
            },
            "Text does not fit on the page", sameAndAnother },
        { "picture on a landscape sheet", [&](const std::string& q) { return picture("x_PO=L.png", q, {}); }, nullptr,
            sameAndAnother },
        { "paper",
            [&](const std::string& q) {
                return picture("x.png", q, { { "paper", "A4" } });
            },
            nullptr, { { "PPD1", "PPD1" }, { "PPD2", "PPD1" }, { "RAW1", "RAW1" } } },
        { "tray",
            [&](const std::string& q) {
                return picture("x.png", q, { { "tray", "manual" } });
            },
            nullptr, { { "PPD1", "PPD1" }, { "PPD2", "PPD1" }, { "PPD2", "PPD2" }, { "PPD1", "PPD2" } } },
        { "duplex",
            [&](const std::string& q) {
                return picture("x.png", q, { { "duplex", 2 } });
            },
            nullptr, sameAndAnother },
        { "copies", [&](const std::string& q) { return picture("x.png", q, {}, 3); }, nullptr, sameAndAnother },
        { "grey",
            [&](const std::string& q) {
                return OneFileJob(
                    Json { { "file_name", "grey.pdf" }, { "file_type", 5 }, { "grayscale", true } }, pdf, Installed(q));
            },
            nullptr, sameAndAnother },
        { "custom paper",
            [&](const std::string& q) {
                return picture("x.png", q, { { "paper", "Custom.100x150mm" } });
            },
            nullptr, sameAndAnother },
        { "raw data", [&](const std::string& q) { return PrintJobBody("raw bytes", Installed(q)); }, nullptr,
            sameAndAnother },
    };
    for (const Case& c : cases) {
        for (const auto& [firstQueue, nextQueue] : c.queues) {
            for (const TKind kind : { TKind::Installed, TKind::Default, TKind::UserSelected }) {
                const TSpooled& fresh = Fresh(kind, nextQueue);
                for (Page* next : { page, Other }) {
                    const std::string what = std::string(c.name) + " on " + firstQueue + ", then " + NameOf(kind)
                        + " on " + nextQueue + (next == page ? " from the same page" : " from another page");
                    const TSent first = Print(*page, c.first(firstQueue));
                    if (c.error) {
                        ASSERT_EQ(first.errors.size(), 1u) << what;
                        EXPECT_THAT(first.errors[0], HasSubstr(c.error)) << what;
                    } else {
                        EXPECT_TRUE(first.errors.empty()) << what << ": " << first.errors.front();
                    }
                    const TSent second = Print(*next, PictureJobOf(kind, nextQueue));
                    ASSERT_TRUE(second.errors.empty()) << what << ": " << second.errors.front();
                    ASSERT_EQ(second.jobs.size(), 1u) << what;
                    EXPECT_EQ(Spooled(second.jobs[0]), fresh) << what;
                }
            }
        }
    }
    // What the jobs start from: each queue's defaults.
    EXPECT_EQ(Fresh(TKind::Installed, "PPD1").options.at("media"), "na_letter_8.5x11in");
    EXPECT_EQ(Fresh(TKind::Installed, "PPD1").options.count("media-source"), 0u) << "PPD1 names no default tray";
    EXPECT_EQ(Fresh(TKind::Installed, "PPD2").options.at("media-source"), "top");
    EXPECT_EQ(Fresh(TKind::Installed, "PPD1").options.at("sides"), "one-sided");
    EXPECT_EQ(Fresh(TKind::Installed, "PPD1").sheets, (std::vector<std::pair<double, double>> { { 612, 792 } }));
}

TEST_F(JobSettingsCupsTest, TheSidesThatFollowTheOrientationAreTheSameEveryTime)
{
    std::vector<std::string> sides;
    for (int round = 0; round < 2; ++round) {
        const TSent sent = Print(*page,
            OneFileJob(Json { { "file_name", "x_PO=L.png" }, { "file_type", 0 } }, Picture,
                Installed("PPD1", { { "duplex", 2 } })));
        ASSERT_EQ(sent.jobs.size(), 1u);
        sides.push_back(Spooled(sent.jobs[0]).options["sides"]);
    }
    EXPECT_EQ(sides, (std::vector<std::string> { "two-sided-short-edge", "two-sided-short-edge" }));
}

TEST_F(JobSettingsCupsTest, ManualDuplexSecondPassKeepsTheJobsPrinterAndSettings)
{
    std::string lines;
    for (int i = 1; i <= 120; ++i)
        lines += "Line " + std::to_string(i) + "\r\n";
    const std::string job = OneFileJob(Json { { "file_name", "long.txt" }, { "file_type", 6 }, { "orientation", 1 },
                                           { "manual_duplex", true }, { "copies", 2 } },
        lines, Installed("PPD2", { { "paper", "A4" }, { "tray", "manual" } }));
    // While the user turns the sheets: another page prints raw on another queue and a picture
    // with settings of its own, a queue is added (the tray form marks the list changed, as the
    // printers watcher tells it) and the other page asks about it.
    std::vector<std::string> meanwhile;
    prompter.WhileShown("Please flip over the printed papers", [&] {
        for (const std::string& body : { PrintJobBody("raw bytes", Installed("RAW1")),
                 OneFileJob(Json { { "file_name", "x_PO=P.png" }, { "file_type", 0 } }, Picture,
                     Installed("PPD1", { { "paper", "Legal" }, { "tray", "top" }, { "duplex", 3 } })) }) {
            const TSent other = Print(*Other, body);
            meanwhile.insert(meanwhile.end(), other.errors.begin(), other.errors.end());
        }
        Cups->AddRawQueue("ADDED");
        Printer->PrintersChanged();
        Other->connection.Clear();
        Other->Send("q", "get_papers", Json { { "printer_name", "ADDED" } });
        const std::vector<std::string> errors = Other->Errors();
        meanwhile.insert(meanwhile.end(), errors.begin(), errors.end());
    });
    const TSent sent = Print(*page, job);
    EXPECT_TRUE(meanwhile.empty()) << meanwhile.front();
    ASSERT_TRUE(sent.errors.empty()) << sent.errors.front();
    std::vector<uint32_t> passes;
    for (const uint32_t id : sent.jobs)
        if (QueueOf(id) == "PPD2")
            passes.push_back(id);
    ASSERT_EQ(passes.size(), 2u) << "both passes on the job's queue";
    for (const uint32_t id : passes) {
        TSpooled spooled = Spooled(id);
        EXPECT_EQ(spooled.options["media"], "iso_a4_210x297mm") << id;
        EXPECT_EQ(spooled.options["media-source"], "manual") << id;
        EXPECT_EQ(spooled.options["copies"], "2") << id;
        ASSERT_FALSE(spooled.sheets.empty()) << id;
        for (const auto& [w, h] : spooled.sheets) {
            EXPECT_NEAR(w, 842, 1) << id << ": landscape A4";
            EXPECT_NEAR(h, 595, 1) << id;
        }
    }
}

TEST_F(JobSettingsCupsTest, WhileALongTextPrintsOtherPagesAreAnsweredAndTheirJobsWaitForItsDocument)
{
    // A text of about 2000 pages on PPD2 in A4 from the manual tray. Meanwhile another page pings
    // every 10 ms (each answered at once, the GUI thread never unserved for 50 ms) and sends a
    // picture job to PPD1 in Legal from the top tray with two copies: it waits for the text's
    // document and then prints on its own queue with its own settings.
    std::string lines;
    for (int i = 1; i <= 2000 * 62; ++i)
        lines += "Line " + std::to_string(i) + "\r\n";
    const std::string text = OneFileJob(Json { { "file_name", "long.txt" }, { "file_type", 6 } }, lines,
        Installed("PPD2", { { "paper", "A4" }, { "tray", "manual" } }));
    const std::string picture = OneFileJob(Json { { "file_name", "p.png" }, { "file_type", 0 }, { "copies", 2 } },
        Picture, Installed("PPD1", { { "paper", "Legal" }, { "tray", "top" } }));
    Page& pinger = *OpenPage();
    int pings = 0, pongs = 0;
    bool sent = false;
    TMemoryStream frame(PrintJobFrame(picture, "meanwhile"));
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        pinger.connection.Clear();
        pinger.Send("p" + std::to_string(++pings), "ping", Json::object());
        pongs += pinger.HasLast() ? 1 : 0;
        if (!sent && Printer->Printing()) {
            sent = true;
            Other->connection.Clear();
            Other->connection.DeliverBinary(frame);
        }
    });
    sampler.start(10);
    const std::vector<uint32_t> before = ActiveJobs();
    TGuiGapMeter meter;
    const TSent first = Print(*page, text);
    const auto longest = meter.Longest();
    ASSERT_TRUE(sent) << "the other page's job was sent while the text's document was open";
    EXPECT_FALSE(Other->HasLast()) << "it waited for the text's document";
    ASSERT_TRUE(PumpUntil([&] { return Other->HasLast(); }, std::chrono::seconds(20)));
    sampler.stop();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_TRUE(Other->Errors().empty()) << Other->Errors().front();
    EXPECT_GT(pings, 20);
    EXPECT_EQ(pongs, pings) << "every ping answered as it came";
    EXPECT_LT(longest.count(), 50 * kSanitizerTimeFactor) << "the longest time the GUI thread went unserved";
    RecordProperty("longest_gap_ms", std::to_string(longest.count()));

    std::vector<uint32_t> jobs;
    for (const uint32_t id : ActiveJobs())
        if (std::find(before.begin(), before.end(), id) == before.end())
            jobs.push_back(id);
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_EQ(QueueOf(jobs[0]), "PPD2");
    TSpooled long_ = Spooled(jobs[0]);
    EXPECT_EQ(long_.options["media"], "iso_a4_210x297mm");
    EXPECT_EQ(long_.options["media-source"], "manual");
    EXPECT_GE(long_.sheets.size(), 1800u);
    for (const auto& [w, h] : long_.sheets) {
        ASSERT_NEAR(w, 595, 1) << "every sheet of the text is its own A4";
        ASSERT_NEAR(h, 842, 1);
    }
    ASSERT_EQ(QueueOf(jobs[1]), "PPD1");
    TSpooled other = Spooled(jobs[1]);
    EXPECT_EQ(other.options["media"], "na_legal_8.5x14in");
    EXPECT_EQ(other.options["media-source"], "top");
    EXPECT_EQ(other.options["copies"], "2");
    ASSERT_EQ(other.sheets.size(), 1u);
    EXPECT_NEAR(other.sheets[0].first, 612, 1);
    EXPECT_NEAR(other.sheets[0].second, 1008, 1);
}

TEST_F(JobSettingsCupsTest, ALargeDocumentIsHandedToThePrintServerWhileOtherPagesAreServed)
{
    // A PDF of 120 pages of about 400 KB each: once its document is open, the GUI thread never
    // goes unserved for 50 ms, while the pages are drawn and placed and the file of tens of
    // megabytes is handed to the print server; the job holds every page.
    TempFolder folder;
    const std::string path = folder.Path() + "/heavy.pdf";
    WriteHeavyPdf(path, 120, 400 << 10);
    const std::string job
        = OneFileJob(Json { { "file_name", "heavy.pdf" }, { "file_type", 5 } }, ReadText(path), Installed("PPD2"));
    std::optional<TGuiGapMeter> meter;
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        if (!meter && Printer->Printing())
            meter.emplace();
    });
    starter.start(1);
    const TSent sent = Print(*page, job);
    ASSERT_TRUE(meter) << "the document was open while the GUI thread served";
    const auto longest = meter->Longest();
    ASSERT_TRUE(sent.errors.empty()) << sent.errors.front();
    ASSERT_EQ(sent.jobs.size(), 1u);
    const std::string spooled = Cups->SpooledDocument(static_cast<int>(sent.jobs[0]));
    QPDF spooledPdf;
    spooledPdf.processMemoryFile("spooled", spooled.data(), spooled.size());
    EXPECT_EQ(QPDFPageDocumentHelper(spooledPdf).getAllPages().size(), 120u) << "the whole document was handed over";
    EXPECT_LT(longest.count(), 50 * kSanitizerTimeFactor) << "the longest time the GUI thread went unserved";
    RecordProperty("longest_gap_ms", std::to_string(longest.count()));
}

TEST_F(JobSettingsCupsTest, AfterAPrintServerRestartListsAndJobsWorkAgain)
{
    ASSERT_EQ(Print(*page, PictureJobOf(TKind::Installed, "PPD2")).jobs.size(), 1u);
    Cups->StopServer();
    const TSent failed = Print(
        *page, OneFileJob(Json { { "file_name", "x.png" }, { "file_type", 0 } }, Picture, Json { { "type", 0 } }));
    EXPECT_EQ(failed.errors.size(), 1u) << "the job fails with its text";
    Cups->StartServer();

    Page* fresh = OpenPage();
    const auto listed = [&] {
        fresh->connection.Clear();
        fresh->Send("list", "printers_list", Json::object());
        const std::vector<Json> data = fresh->Data();
        return data.size() == 1 && data[0]["result"] == Json::array({ "PPD1", "PPD2", "RAW1" });
    };
    EXPECT_TRUE(PumpUntil(listed, std::chrono::seconds(5)));
    const TSent printed = Print(*fresh, PictureJobOf(TKind::Installed, "PPD2"));
    EXPECT_TRUE(printed.errors.empty()) << printed.errors.front();
    ASSERT_EQ(printed.jobs.size(), 1u);
    EXPECT_EQ(QueueOf(printed.jobs[0]), "PPD2");
}

TEST_F(JobSettingsCupsTest, AfterTheLastUsedQueueIsDeletedTheNextJobsGoWhereTheyShould)
{
    struct Case {
        const char* name;
        std::string next;
        std::string copies; // of the next job in CUPS
    };
    const Case cases[] = {
        { "a default job with copies", PictureJobOf(TKind::Default, "PPD1", 3), "3" },
        { "a generic file",
            OneFileJob(Json { { "file_name", "notes.txt" }, { "file_type", 1 } }, "as it is\n", Json { { "type", 0 } }),
            "1" },
    };
    for (const Case& c : cases) {
        // Added and deleted as the printers watcher tells the tray form.
        Cups->AddRawQueue("GONE");
        // Stopped like the others, so that its job is still there to be seen.
        Cups->RunTool({ "cupsdisable", "GONE" });
        Printer->PrintersChanged();
        const TSent used = Print(*page,
            OneFileJob(Json { { "file_name", "x.png" }, { "file_type", 0 }, { "copies", 2 } }, Picture,
                Installed("GONE", { { "paper", "A4" } })));
        ASSERT_EQ(used.jobs.size(), 1u) << c.name << (used.errors.empty() ? "" : ": " + used.errors.front());
        Cups->RunTool({ "lpadmin", "-x", "GONE" });
        Printer->PrintersChanged();
        const TSent next = Print(*page, c.next);
        ASSERT_TRUE(next.errors.empty()) << c.name << ": " << next.errors.front();
        ASSERT_EQ(next.jobs.size(), 1u) << c.name;
        EXPECT_EQ(QueueOf(next.jobs[0]), "PPD1") << c.name;
        EXPECT_EQ(Cups->JobAttributes(static_cast<int>(next.jobs[0]))["copies"], c.copies) << c.name;
    }

    // The paper and tray questions for the queue that went: the error, no data; with a printer
    // selected, with none (the list read again dropped it) and with no printer installed.
    const auto expectMissing = [&](const char* state) {
        for (const char* question :
            { "get_papers", "get_trays", "get_default_paper_name", "get_default_tray_name", "get_paper_info" }) {
            page->connection.Clear();
            page->Send("q", question, Json { { "printer_name", "GONE" }, { "paper_name", "A4" } });
            EXPECT_TRUE(page->Data().empty()) << question << ", " << state;
            EXPECT_EQ(page->Errors(), std::vector<std::string> { "Printer \"GONE\" doesn't exist." })
                << question << ", " << state;
        }
    };
    expectMissing("a printer selected");
    Cups->AddRawQueue("GONE");
    Printer->PrintersChanged();
    Printer->SetPrinter("GONE");
    Cups->RunTool({ "lpadmin", "-x", "GONE" });
    Printer->PrintersChanged();
    expectMissing("nothing selected");
    for (const char* queue : { "RAW1", "PPD1", "PPD2" })
        Cups->RunTool({ "lpadmin", "-x", queue });
    Printer->PrintersChanged();
    expectMissing("no printer installed");
}

TEST_F(JobSettingsCupsTest, UserSelectedJobsCarryTheDialogsSettings)
{
    // The file's own copies go on top of the dialog's.
    prompter.QueuePrinterChoice(TPrintDialogChoice { .Printer = "PPD2",
        .Copies = 5,
        .Collate = true,
        .Duplex = 2,
        .Paper = "A4",
        .Orientation = 1,
        .Tray = "manual" });
    const std::string job = OneFileJob(
        Json { { "file_name", "x.png" }, { "file_type", 0 }, { "copies", 2 } }, Picture, Json { { "type", 5 } });
    const TSent sent = Print(*page, job);
    ASSERT_TRUE(sent.errors.empty()) << sent.errors.front();
    ASSERT_EQ(sent.jobs.size(), 1u);
    EXPECT_EQ(QueueOf(sent.jobs[0]), "PPD2");
    const TSpooled spooled = Spooled(sent.jobs[0]);
    EXPECT_EQ(spooled.options.at("media"), "iso_a4_210x297mm");
    EXPECT_EQ(spooled.options.at("media-source"), "manual");
    EXPECT_EQ(spooled.options.at("sides"), "two-sided-long-edge");
    EXPECT_EQ(spooled.options.at("copies"), "2") << "the file's own copies on top";
    EXPECT_EQ(spooled.options.at("multiple-document-handling"), "separate-documents-collated-copies");
    EXPECT_EQ(spooled.sheets, (std::vector<std::pair<double, double>> { { 842, 595 } })) << spooled;

    prompter.QueuePrinterChoice("NOTLISTED");
    const TSent refused = Print(*page, job);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_THAT(refused.errors[0], HasSubstr("Printer \"NOTLISTED\" doesn't exist."));
    EXPECT_TRUE(refused.jobs.empty());
}

} // namespace
