// The print-job and print-job group operations on the fakes: the reply sequence, following the
// spooler jobs to their end, the errors and their boxes, the manual-duplex prompt and the
// passwords, the release of a handler whose page went away, and the work folders.

#include "printing/jobs/PrintJobHandler.h"
#include "CaptureListener.h"
#include "PrintJobFixture.h"
#include "TestCertificates.h"
#include "printing/jobs/PrintJobGroupHandler.h"
#include "prompts/PrintDialog.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// Both duplex tests compare the box text as a whole, so the CRLF and the closing semicolon count.
// Their descriptors set manual_duplex and no text of their own.
const std::string kDefaultDuplexText
    = "First half of the print job has been printed.\r\n"
      "Please flip over the printed papers for the second side printing and then click [OK];";

// Builds one entry of the job's metadata with a single copy. The keys of more are written last, so
// they add to the three basic ones or replace them: Descriptor("a.pdf", 5, {{"password", x}}) has
// four keys, while a "copies" in more would override the 1.
Json Descriptor(const std::string& name, int fileType, const Json& more = Json::object())
{
    Json d = { { "file_name", name }, { "file_type", fileType }, { "copies", 1 } };
    for (const auto& [key, value] : more.items())
        d[key] = value;
    return d;
}

// A ZIP job body: the descriptors as "metadata.json" and the files the archive holds.
std::string ZipBody(const Json& descriptors, const std::vector<TZipEntry>& files, const Json& printer)
{
    // The two lists are independent: a descriptor may name a file that is not in files. The tests
    // of missing files rely on this.
    std::vector<TZipEntry> entries = { { "metadata.json", DumpJson(descriptors) } };
    entries.insert(entries.end(), files.begin(), files.end());
    return PrintJobBody(MakeZip(entries), printer);
}

// Adds counting of replies and a shared id counter to the fixture. Records arrive from the
// watcher's thread, so the tests wait for a condition before they read replies, and use Settle
// where they must show that nothing more comes.
class PrintJobHandlerTest : public PrintJobFixture {
protected:
    // Runs for a while, so that a reply that should not come has the time to.
    static void Settle() { std::this_thread::sleep_for(100ms); }

    // Counts the "message" replies whose data equals the given value exactly. An error reply with
    // the same data does not count.
    size_t CountOf(const std::string& id, const Json& data) const
    {
        size_t count = 0;
        for (const Json& reply : RepliesOf(id))
            count += IsData(reply, data);
        return count;
    }
    // The error texts of one operation in the order they were sent. Comparing the whole vector
    // also shows that there was no second error.
    std::vector<std::string> ErrorsOf(const std::string& id) const
    {
        std::vector<std::string> out;
        for (const Json& reply : RepliesOf(id))
            if (reply["type"] == "error")
                out.push_back(reply["data"]);
        return out;
    }

    std::atomic<uint32_t> NextId { 301 };
};

TEST_F(PrintJobHandlerTest, RawJobIsFollowedUntilItsSpoolerJobHasEnded)
{
    // Set before the job is sent, so that the watcher finds an answer for it. 101 is the id the
    // fake spooler gives its first job; state 5 is a job still in progress, and state 9 below is
    // one that has ended.
    SetJob(101, 5);
    Send(PrintJobFrame(PrintJobBody(AllByteValues(), Json { { "type", 0 } }), "job00001"));
    // Sending returns once the constructor has run, but the first record comes later from the
    // watcher, so it has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return !StatusesOf("job00001").empty(); }));
    // While the spooler job runs, the operation stays and its files stay on disk.
    EXPECT_TRUE(dispatcher->HasHandler("job00001"));
    EXPECT_EQ(WorkFolders().size(), 1u);
    EXPECT_EQ(CountOf("job00001", kDone), 0u);

    SetJob(101, 9);
    ASSERT_TRUE(WaitForLast("job00001"));
    // Gives a stray reply time to arrive, otherwise the check that the last reply is at the end
    // could pass too early.
    Settle();
    const auto replies = RepliesOf("job00001");
    // A lower bound: parsing OK, the final record, done and last. Records of the running state
    // come on top, and their number is not fixed.
    ASSERT_GE(replies.size(), 4u);
    EXPECT_TRUE(IsData(replies.front(), kParsingOk));
    EXPECT_TRUE(IsLast(replies.back())) << "nothing follows the last reply";
    EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone));
    const Json& final = replies[replies.size() - 3]["data"];
    // 4224 is 128 + 4096, the two spooler status flags that the description names as PRINTED and
    // COMPLETE.
    EXPECT_EQ(final["state"], 4224) << "the final record comes before the end";
    EXPECT_EQ(final["state-description"], "PRINTED,COMPLETE");
    EXPECT_EQ(CountOf("job00001", kDone), 1u);
    for (const Json& status : StatusesOf("job00001")) {
        // The number of fields and the first key are both checked, so a field added, dropped or
        // moved to the front shows up here.
        EXPECT_EQ(status.size(), 15u);
        EXPECT_EQ(status.begin().key(), "id");
        EXPECT_EQ(status["id"], 101);
        EXPECT_EQ(status["printer"], "RAW1");
    }
    const auto spooled = SpooledJobs();
    ASSERT_EQ(spooled.size(), 1u);
    EXPECT_EQ(spooled[0].printer, "RAW1");
    EXPECT_TRUE(spooled[0].raw);
    EXPECT_EQ(spooled[0].bytes, AllByteValues());
    EXPECT_TRUE(WorkFolders().empty());
    // Runs what is still queued on the GUI thread, so that the count is read after the handler has
    // been released.
    gui.Drain();
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(PrintJobHandlerTest, JobOfANetworkPrinterEndsRightAfterSending)
{
    // A listener on the local machine plays the printer and records the bytes it receives. The
    // fake spooler has no part in this job.
    TCaptureListener printer;
    const Json kind = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
    Send(PrintJobFrame(PrintJobBody("PCC=2|label", kind), "net00001"));
    // Everything happened in the constructor, while the delivery waited.
    const auto replies = RepliesOf("net00001");
    // The count can be exact here: no spooler job is followed, so no records come in between.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_TRUE(IsData(replies[1], kDone));
    EXPECT_TRUE(IsLast(replies[2]));
    ASSERT_TRUE(printer.WaitForConnections(1));
    EXPECT_EQ(printer.Received()[0], "PCC=2|labelPCC=2|label") << "copies 2, the prefix kept";
    EXPECT_TRUE(Jobs.JobQueries().empty()) << "nothing to follow";
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_FALSE(dispatcher->HasHandler("net00001"));
}

TEST_F(PrintJobHandlerTest, WithoutAWatcherTheJobIsPrintedButNotFollowed)
{
    // Taken away before the job is sent. The watcher object itself lives on in the fixture; the
    // operation just finds none among the printing services.
    Printing.SetPrintJobsWatcher(nullptr);
    Send(PrintJobFrame(PrintJobBody("raw data", Json { { "type", 1 }, { "name", "RAW2" } }), "nowatch1"));
    const auto replies = RepliesOf("nowatch1");
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    const Json& notWatched = replies[1]["data"];
    // Three fields, of which the first two are checked by position, which leaves "description" as
    // the third.
    ASSERT_EQ(notWatched.size(), 3u);
    EXPECT_EQ(std::next(notWatched.begin(), 0).key(), "file");
    EXPECT_EQ(std::next(notWatched.begin(), 1).key(), "id");
    EXPECT_EQ(notWatched["id"], -1);
    EXPECT_EQ(notWatched["description"], "Print job of this file could not be watched");
    // The job's work folder, "<temp>/pfg" and 32 hexadecimal digits, with its trailing "/".
    const std::string file = notWatched["file"];
    const std::string prefix = Temp.Path() + "/pfg";
    // 33 is the 32 digits and the closing slash.
    ASSERT_EQ(file.size(), prefix.size() + 33) << file;
    EXPECT_EQ(file.substr(0, prefix.size()), prefix);
    // The range stops one short of the end to leave out the slash. The character is taken as
    // unsigned because isxdigit is undefined for negative values.
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(prefix.size()), file.end() - 1,
        [](unsigned char c) { return std::isxdigit(c) != 0; }))
        << file;
    EXPECT_EQ(file.back(), '/');
    EXPECT_TRUE(IsData(replies[2], kDone));
    EXPECT_TRUE(IsLast(replies[3]));
    ASSERT_EQ(SpooledJobs().size(), 1u);
    EXPECT_EQ(SpooledJobs()[0].printer, "RAW2");
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobHandlerTest, BodiesThatDoNotParseGetTheirErrorAndTheLastReply)
{
    // With prefix set, only the start of the text is compared, because the JSON parser's own
    // wording follows it.
    struct Case {
        std::string body, error;
        bool prefix = false;
    };
    const std::string indexes = "Invalid ClientPrintJob: The data indexes are not consistent";
    const std::string type = "ClientPrintJob parsing error: Invalid printer type";
    // The first body is too short to hold the four-byte length. The second has the length and nine
    // bytes of data, one fewer than the ten it announces. In the last three the JSON is valid, but
    // the type is out of range, a string, or absent, and each gives the same error.
    const Case cases[] = {
        { "\x01", indexes },
        { LongWord(10) + "123456789", indexes }, // 13 bytes, N = 10
        { JobBody("data", "{\"type\":"), "Invalid ClientPrintJob: JSON data is invalid: ", true },
        { JobBody("data", R"({"type":6})"), type },
        { JobBody("data", R"({"type":"1"})"), type },
        { JobBody("data", R"({"name":"RAW1"})"), type },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "badbody" + std::to_string(n++);
        Send(PrintJobFrame(c.body, id));
        const auto replies = RepliesOf(id);
        // Just the error and the last reply: a body that fails to parse gets no "Parsing OK".
        ASSERT_EQ(replies.size(), 2u) << c.error;
        gui.Drain();
        EXPECT_EQ(replies[0]["type"], "error");
        const std::string text = replies[0]["data"];
        if (c.prefix)
            EXPECT_THAT(text, StartsWith(c.error));
        else
            EXPECT_EQ(text, c.error);
        EXPECT_TRUE(IsLast(replies[1]));
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(BoxTexts().empty());
        EXPECT_EQ(BoxTexts().back(), text) << "mode 2 shows the error on the desktop too";
    }
    EXPECT_TRUE(SpooledJobs().empty());
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(PrintJobHandlerTest, PrintErrorCancelsTheJobAndRemovesItsFolder)
{
    // The body itself is well formed, so "Parsing OK" goes out first. The unknown printer shows
    // only when the job is printed.
    Send(PrintJobFrame(PrintJobBody("raw", Json { { "type", 1 }, { "name", "NoSuch" } }), "cancel01"));
    const auto replies = RepliesOf("cancel01");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_EQ(replies[1]["type"], "error");
    EXPECT_EQ(replies[1]["data"], "Job cancelled: Printer \"NoSuch\" doesn't exist.");
    EXPECT_TRUE(IsLast(replies[2]));
    // The box is looked for only after the GUI queue has run.
    gui.Drain();
    EXPECT_EQ(BoxTexts(), std::vector<std::string> { "Job cancelled: Printer \"NoSuch\" doesn't exist." });
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobHandlerTest, AFileThatFailsEndsTheJobAndItsFollowedJobsReachNobody)
{
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 1, NextId, [this] { return Boxes(); });
    // Keeps the first file's job in progress, so that it has not ended when the second file fails.
    SetJob(301, 5);
    const Json files = Json::array({ Descriptor("a.pdf", 5), Descriptor("b.pdf", 5), Descriptor("c.pdf", 5) });
    Send(PrintJobFrame(
        ZipBody(files, { { "a.pdf", "%PDF a" }, { "c.pdf", "%PDF c" } }, Json { { "type", 0 } }), "zipjob01"));
    gui.Drain();
    ASSERT_EQ(pdf.Passes().size(), 1u) << "the third file is not printed";
    EXPECT_EQ(pdf.Passes()[0].file, "a.pdf");
    ASSERT_TRUE(WaitForLast("zipjob01"));
    auto replies = RepliesOf("zipjob01");
    // A record of job 301 may or may not get in before the failure, so only the first and the last
    // two replies have a fixed place.
    ASSERT_GE(replies.size(), 3u);
    EXPECT_TRUE(IsData(replies.front(), kParsingOk));
    EXPECT_EQ(replies[replies.size() - 2]["data"], "Job cancelled: Could not open b.pdf");
    EXPECT_TRUE(IsLast(replies.back()));
    EXPECT_TRUE(WorkFolders().empty());

    // The first file's spooler job goes on; its records are sent to nobody.
    const size_t sent = connection.Frames().size();
    // Both counts are taken before the job's state changes. A subscription left behind would raise
    // the queries or the frames during the pause below.
    const size_t asked = Jobs.JobQueries().size();
    SetJob(301, 9);
    Settle();
    EXPECT_EQ(connection.Frames().size(), sent);
    EXPECT_EQ(Jobs.JobQueries().size(), asked) << "the job is no longer followed";
}

TEST_F(PrintJobHandlerTest, ManualDuplexPromptsBetweenThePassesAndFollowsBothJobs)
{
    // Four pages, so there is a second side to print. The two passes take the ids 301 and 302 from
    // the counter.
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 4, NextId, [this] { return Boxes(); });
    SetJob(301, 5);
    SetJob(302, 5);
    const Json files = Json::array({ Descriptor("a.pdf", 5, { { "manual_duplex", true } }) });
    Send(PrintJobFrame(ZipBody(files, { { "a.pdf", "%PDF" } }, Json { { "type", 0 } }), "duplex01"));
    gui.Drain();
    ASSERT_EQ(pdf.Passes().size(), 2u);
    EXPECT_EQ(pdf.Passes()[0].boxesBefore, 0u);
    EXPECT_EQ(pdf.Passes()[1].boxesBefore, 1u) << "the prompt comes between the passes";
    EXPECT_EQ(BoxTexts(), std::vector<std::string> { kDefaultDuplexText });

    ASSERT_TRUE(WaitUntil([&] { return StatusesOf("duplex01").size() >= 2; }));
    // Only the first job ends. Its final record must go out, while job 302, still in state 5,
    // holds back the done reply.
    SetJob(301, 9);
    ASSERT_TRUE(WaitUntil([&] {
        for (const Json& s : StatusesOf("duplex01"))
            if (s["id"] == 301 && s["state"] == 4224)
                return true;
        return false;
    }));
    Settle();
    EXPECT_EQ(CountOf("duplex01", kDone), 0u) << "the second job still runs";
    SetJob(302, 9);
    ASSERT_TRUE(WaitForLast("duplex01"));
    const auto replies = RepliesOf("duplex01");
    EXPECT_TRUE(IsData(replies[replies.size() - 2], kDone));
    EXPECT_EQ(CountOf("duplex01", kDone), 1u);
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobHandlerTest, PassWithoutAJobIdIsReportedAsNotWatched)
{
    std::atomic<uint32_t> none { 0 };
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 1, none, [this] { return Boxes(); });
    Send(PrintJobFrame(
        ZipBody(Json::array({ Descriptor("a.pdf", 5) }), { { "a.pdf", "%PDF" } }, Json { { "type", 0 } }), "noid0001"));
    // Read without waiting: with nothing to follow, the whole sequence is sent before the delivery
    // returns.
    const auto replies = RepliesOf("noid0001");
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[1]["data"]["id"], -1);
    EXPECT_TRUE(IsData(replies[2], kDone)) << "no pass is followed: done at once";
    EXPECT_TRUE(IsLast(replies[3]));
}

TEST_F(PrintJobHandlerTest, PasswordsAreDecryptedWithTheSessionCertificate)
{
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 1, NextId, [this] { return Boxes(); });
    // The certificate has to be in place before the envelope is made, since the password is
    // encrypted for it, and before the job arrives, since the session decrypts with it.
    dispatcher->SessionCrypto().SetSessionCertificate(MakeSelfSigned("session"));
    const std::string envelope
        = EnvelopeFor(dispatcher->SessionCrypto().SessionCertificate()->certificate.get(), "s3cret");
    // The job has ended from the start, so the operation can finish without a further state
    // change.
    SetJob(301, 9);
    const Json files = Json::array({ Descriptor("a.pdf", 5, { { "password", envelope } }) });
    Send(PrintJobFrame(ZipBody(files, { { "a.pdf", "%PDF" } }, Json { { "type", 0 } }), "secret01"));
    gui.Drain();
    ASSERT_EQ(pdf.Passes().size(), 1u);
    EXPECT_EQ(pdf.Passes()[0].password, "s3cret");
    EXPECT_TRUE(WaitForLast("secret01"));
}

TEST_F(PrintJobHandlerTest, PeerThatLeavesWhileItsJobIsFollowedReleasesTheHandler)
{
    SetJob(101, 5);
    Send(PrintJobFrame(PrintJobBody("raw data", Json { { "type", 0 } }), "leave001"));
    // A record has arrived, so the subscription is known to exist before the peer leaves. Without
    // this wait there might be nothing to withdraw.
    ASSERT_TRUE(WaitUntil([&] { return !StatusesOf("leave001").empty(); }));
    ASSERT_TRUE(dispatcher->HasHandler("leave001"));
    EndConnection();
    gui.Drain();
    EXPECT_TRUE(WorkFolders().empty()) << "released: the job's files go";
    // The subscription was withdrawn: the watcher stops asking about the job.
    const size_t asked = Jobs.JobQueries().size();
    const size_t sent = connection.Frames().size();
    SetJob(101, 9);
    Settle();
    EXPECT_EQ(Jobs.JobQueries().size(), asked);
    EXPECT_EQ(connection.Frames().size(), sent);
}

// The page closes while a box, the manual-duplex prompt or the print dialog of its job is open:
// printing goes on as the answer says, the handler is freed once the loop and the constructor
// have returned (run under ASan), and a job that failed had sent its error and last reply before
// its box opened.
TEST_F(PrintJobHandlerTest, PageThatClosesWhileABoxOfItsJobIsOpen)
{
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 4, NextId, [this] { return Boxes(); });
    // The fake prompter answers the print dialog too. It is taken out again at the end of the
    // test, because the registered pointer must not outlive the fixture.
    SetPrintDialog(&prompter);
    const auto zip = [](const Json& descriptor, int kind) {
        return ZipBody(Json::array({ descriptor }), { { "a.pdf", "%PDF" } }, Json { { "type", kind } });
    };
    const struct {
        const char* what;
        std::string frame;
        std::optional<std::string> printerChoice;
        size_t passes;
        size_t spooled;
        bool lastBeforeTheBox;
    } cases[] = {
        { "error box of a failed job",
            PrintJobFrame(PrintJobBody("raw", Json { { "type", 1 }, { "name", "NoSuch" } }), "close001"), {}, 0, 0,
            true },
        { "manual-duplex prompt",
            PrintJobFrame(zip(Descriptor("a.pdf", 5, { { "manual_duplex", true } }), 0), "close002"), {}, 2, 0, false },
        { "print dialog", PrintJobFrame(zip(Descriptor("a.pdf", 5), 5), "close003"), "RAW2", 1, 0, false },
        { "error box between the jobs of a group",
            PrintJobGroupFrame(GroupOf({ PrintJobBody("first", Json { { "type", 1 }, { "name", "NoSuch" } }),
                                   PrintJobBody("second", Json { { "type", 1 }, { "name", "RAW2" } }) }),
                "close004"),
            {}, 0, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case closes its page, so each needs a connection and dispatcher of its own. The
        // dispatcher is held only weakly here, so that the test does not keep it alive and can see
        // it go.
        auto page = std::make_shared<FakeConnection>();
        std::weak_ptr<TSubscriberManager> pageDispatcher
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, *page);
        if (c.printerChoice)
            prompter.QueuePrinterChoice(c.printerChoice);
        bool closed = false;
        bool lastBeforeTheBox = false;
        prompter.whileOpen = [&](const std::string&) {
            // The hook runs for every box, but only the first closes the page. The flag is set
            // before the nested loop starts, so a box opened from within that loop returns here at
            // once.
            if (std::exchange(closed, true))
                return;
            // The replies are read before the connection ends, while the box is still open, which
            // tells whether the last reply came ahead of it.
            for (const std::string& text : page->Texts())
                lastBeforeTheBox = lastBeforeTheBox || text.find(R"("last":true)") != std::string::npos;
            page->End();
            // Runs the queued work while the job's constructor is still on the stack below the
            // box, the moment at which freeing the handler too early would do harm.
            RunQueuedInNestedLoop();
        };
        // Passes and spooled jobs add up over the cases, so each case is measured from where the
        // previous one stopped.
        const size_t passes = pdf.Passes().size();
        const size_t spooled = SpooledJobs().size();
        TMemoryStream frame(c.frame);
        gui.Invoke([&] { page->DeliverBinary(frame); });
        gui.Drain();
        // The hook refers to locals of this round of the loop and must be gone before they are.
        prompter.whileOpen = nullptr;
        EXPECT_TRUE(closed);
        EXPECT_EQ(lastBeforeTheBox, c.lastBeforeTheBox);
        EXPECT_EQ(pdf.Passes().size() - passes, c.passes);
        EXPECT_EQ(SpooledJobs().size() - spooled, c.spooled);
        EXPECT_TRUE(pageDispatcher.expired()) << "the handler and its dispatcher are gone";
        EXPECT_TRUE(WorkFolders().empty());
    }
    SetPrintDialog(nullptr);
}

TEST_F(PrintJobHandlerTest, JobFollowedAcrossAWatcherRebuildEndsThroughTheNewWatcher)
{
    SetJob(101, 5);
    Send(PrintJobFrame(PrintJobBody("raw data", Json { { "type", 0 } }), "rebuild1"));
    ASSERT_TRUE(WaitUntil([&] { return !StatusesOf("rebuild1").empty(); }));
    // As the tray form rebuilds it: the new watcher takes the subscriptions over, the old one stops.
    auto rebuilt = MakeWatcher();
    rebuilt->TakeOverSubscriptions(*Watcher);
    Printing.SetPrintJobsWatcher(rebuilt);
    Watcher->Stop();
    // The job ends only after the old watcher has stopped, so its final record can come from
    // nobody but the new one.
    SetJob(101, 9);
    ASSERT_TRUE(WaitForLast("rebuild1"));
    EXPECT_EQ(CountOf("rebuild1", kDone), 1u);
    EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PrintJobHandlerTest, RawModeIsSetForTheSpoolerKindsOnlyButForEveryKindOfAGroupJob)
{
    TCaptureListener printer;
    const Json network = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", printer.Port() } };
    // The printer object belongs to the whole process and is used on the GUI thread. Raw mode
    // starts switched off, so that a job turning it on can be seen.
    gui.Invoke([] { Printer->SetRawMode(false); });
    Send(PrintJobFrame(PrintJobBody("raw", network), "single01"));
    // Starts as the opposite of the expected value, so the check below passes only if the mode was
    // really read.
    bool raw = true;
    gui.Invoke([&] { raw = Printer->RawMode(); });
    EXPECT_FALSE(raw) << "the network kind leaves the printer object alone";
    // The same body as before, now inside a group: the only difference is the group, and this time
    // raw mode is switched on.
    Send(PrintJobGroupFrame(GroupOf({ PrintJobBody("raw", network) }), "group001"));
    gui.Invoke([&] { raw = Printer->RawMode(); });
    EXPECT_TRUE(raw);
    // One connection from the single job and one from the group, so both did reach the printer.
    EXPECT_TRUE(printer.WaitForConnections(2));
}

TEST_F(PrintJobHandlerTest, GroupPrintsEveryJobThatWorksAndEndsWithOneLastReply)
{
    // Jobs two and four fail in different ways, one while its body is parsed and one while it
    // prints. Good jobs stand before and between them, which shows that a failure does not stop
    // the group.
    const std::vector<std::string> jobs = {
        PrintJobBody("first job", Json { { "type", 1 }, { "name", "RAW1" } }),
        PrintJobBody("broken", Json { { "type", 6 } }),
        PrintJobBody("third job", Json { { "type", 1 }, { "name", "RAW2" } }),
        PrintJobBody("fourth job", Json { { "type", 1 }, { "name", "NoSuch" } }),
    };
    Send(PrintJobGroupFrame(GroupOf(jobs), "group002"));
    const auto replies = RepliesOf("group002");
    // "Parsing OK" is sent once for the group and not for each job; the two errors follow in job
    // order, then the one last reply.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_EQ(replies[1]["data"], "ClientPrintJob parsing error: Invalid printer type");
    EXPECT_EQ(replies[2]["data"], "Job cancelled: Printer \"NoSuch\" doesn't exist.");
    EXPECT_TRUE(IsLast(replies[3]));
    EXPECT_EQ(BoxTexts().size(), 2u);
    const auto spooled = SpooledJobs();
    ASSERT_EQ(spooled.size(), 2u);
    EXPECT_EQ(spooled[0].printer, "RAW1");
    EXPECT_EQ(spooled[0].bytes, "first job");
    EXPECT_EQ(spooled[1].printer, "RAW2");
    EXPECT_EQ(spooled[1].bytes, "third job");
    EXPECT_TRUE(Jobs.JobQueries().empty()) << "group jobs are not followed";
    EXPECT_TRUE(WorkFolders().empty()) << "each job's folder goes after that job";
}

TEST_F(PrintJobHandlerTest, FailuresOfTheJobsFilesNameThemRelativeToTheWorkFolder)
{
    TCaptureListener device;
    const Json network = { { "type", 4 }, { "ip", "127.0.0.1" }, { "port", device.Port() } };
    const Json spooler = { { "type", 1 }, { "name", "RAW1" } };
    const struct {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        { "a file the archive does not hold", ZipBody(Json::array({ Descriptor("A.PRN", 0) }), {}, network),
            "Job cancelled: Cannot open file \"A.PRN\". No such file or directory" },
        { "a folder where a file is",
            ZipBody(Json::array({ Descriptor("dirlink", 0), Descriptor("dirlink/b.prn", 0) }),
                { { "dirlink", "data" }, { "dirlink/b.prn", "data" } }, network),
            "Job cancelled: Cannot create the folder dirlink: Not a directory" },
        { "a group member the group does not hold",
            ZipBody(Json::array({ Descriptor("g.zip", 7) }),
                { { "g.zip", MakeZip({ { "metadata.json", R"([{"file_name":"missing.pdf","file_type":5}])" } }) } },
                spooler),
            "Job cancelled: Corrupted file range. g_files/missing.pdf not found" },
    };
    int n = 0;
    for (const auto& c : cases) {
        // Alone and as a job of a group: both tell the same text.
        for (const bool inGroup : { false, true }) {
            const std::string id = "relpath" + std::to_string(n++); // ids of eight characters
            Send(inGroup ? PrintJobGroupFrame(GroupOf({ c.body }), id) : PrintJobFrame(c.body, id));
            ASSERT_TRUE(WaitForLast(id)) << c.what;
            EXPECT_EQ(ErrorsOf(id), std::vector<std::string> { c.error }) << c.what << (inGroup ? " in a group" : "");
        }
    }
    // A wider check than the exact texts above: neither a reply nor a box may show where the
    // temporary folder is.
    for (const std::string& text : connection.Texts())
        EXPECT_EQ(text.find(Temp.Path()), std::string::npos) << text;
    for (const std::string& box : BoxTexts())
        EXPECT_EQ(box.find(Temp.Path()), std::string::npos) << box;
}

TEST_F(PrintJobHandlerTest, GroupThatDoesNotParseGetsItsErrorAndTheLastReply)
{
    // The header announces two jobs while the metadata lists one. Its endIndex is inclusive, hence
    // the size less one, so the range itself is valid and only the count is wrong.
    const std::string job = PrintJobBody("a", Json { { "type", 0 } });
    const std::string body
        = GroupBody(2, job, R"([{"startIndex":0,"endIndex":)" + std::to_string(job.size() - 1) + "}]");
    Send(PrintJobGroupFrame(body, "group003"));
    const auto replies = RepliesOf("group003");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["data"], "Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value");
    EXPECT_TRUE(IsLast(replies[1]));
    EXPECT_TRUE(SpooledJobs().empty());
}

TEST_F(PrintJobHandlerTest, GroupFilesGetThePromptAndTheirPasswordsButNoJobIsFollowed)
{
    TScopedStandInDocuments pdf(TDocumentType::Pdf, 2, NextId, [this] { return Boxes(); });
    dispatcher->SessionCrypto().SetSessionCertificate(MakeSelfSigned("session"));
    const std::string envelope = EnvelopeFor(dispatcher->SessionCrypto().SessionCertificate()->certificate.get(), "pw");
    const Json files = Json::array({ Descriptor("a.pdf", 5, { { "manual_duplex", true }, { "password", envelope } }) });
    Send(PrintJobGroupFrame(GroupOf({ ZipBody(files, { { "a.pdf", "%PDF" } }, Json { { "type", 0 } }) }), "group004"));
    // No draining is needed first: the group prints both passes and shows the prompt before the
    // delivery returns.
    ASSERT_EQ(pdf.Passes().size(), 2u);
    EXPECT_EQ(pdf.Passes()[1].boxesBefore, 1u);
    EXPECT_EQ(pdf.Passes()[0].password, "pw");
    EXPECT_EQ(BoxTexts(), std::vector<std::string> { kDefaultDuplexText });
    const auto replies = RepliesOf("group004");
    // Unlike a single job, a group sends neither job records nor a "could not be watched" reply
    // nor done, although the two passes returned the ids 301 and 302.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(IsData(replies[0], kParsingOk));
    EXPECT_TRUE(IsLast(replies[1]));
    EXPECT_TRUE(Jobs.JobQueries().empty());
    EXPECT_TRUE(WorkFolders().empty());
}

} // namespace
