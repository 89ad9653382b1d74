/*
 * Tests how a new connection is judged: answered at once on an informational path, settled by the
 * allow and block lists, or put to the user. The fixture joins a real acceptor to a fake
 * connection, a scripted prompter, list files in a temporary folder and a GUI thread of its own.
 * Tests reach the acceptor and deliver messages through gui.Invoke, then read the outcome from the
 * texts sent, the list files and the questions asked. Two small handlers show what an admitted
 * page's requests get: its origin, and the states of a print job.
 */
#include "app/ConnectionAcceptor.h"

#include "FakeConnection.h"
#include "TempFolder.h"
#include "TestGuiExecutor.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "dispatch/HandlerRegistry.h"
#include "platform/fake/FakeEventLog.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/PrintingServices.h"
#include "printing/info/PrintJobsWatcher.h"
#include "prompts/ScriptedPrompter.h"
#include "sites/SiteLists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

/// Follows the job "job" of its request on the watcher printing held when it was made, as a print
/// job does: one reply per record (the last one last), withdrawn in the destructor. Notes the
/// watcher.
class JobFollower : public TSubscriber {
public:
    JobFollower(SubscriberManager& d, int, const std::string& id, HandlerData data, TPrintingServices& printing)
        : TSubscriber(d, id)
        , m_watcher(printing.PrintJobsWatcher())
        , m_job(data.params->value("job", 0u))
    {
        // A bare pointer kept for comparison: it owns nothing, so it does not prolong the
        // watcher's life, which the last test measures.
        Seen() = m_watcher.get();
        m_watcher->Subscribe(m_job, [this](uint32_t, const TPrintJobStatus& r, bool last) {
            SendData(Json { { "state", r.State.HasValue() ? r.State.GetValue() : 0u } }, last);
        });
    }
    // The callback holds this, so it must be withdrawn before the object goes. m_watcher is a
    // share of the same watcher that was subscribed to, even when printing has since been given
    // another.
    ~JobFollower() override { m_watcher->Unsubscribe(m_job); }
    static TPrintJobsWatcher*& Seen()
    {
        static TPrintJobsWatcher* seen = nullptr;
        return seen;
    }

private:
    const std::shared_ptr<TPrintJobsWatcher> m_watcher;
    const uint32_t m_job;
};

/// Answers the origin of its page as its dispatcher has it.
class OriginHandler : public TSubscriber {
public:
    OriginHandler(SubscriberManager& d, int, const std::string& id, HandlerData)
        : TSubscriber(d, id)
    {
        // Answers from the constructor and marks the reply as the last one, so a single request
        // gives a single reply.
        SendData(Json { { "origin", Dispatcher().Origin() } }, true);
    }
};

TSpoolJobSnapshot JobIn(uint32_t id, int state)
{
    TSpoolJobSnapshot j;
    j.id = id;
    j.printer = "RAW1";
    j.state = state;
    return j;
}

// The acceptor is declared last because its context is built from the members above it; it is
// therefore also destroyed first, while they still exist.
class ConnectionAcceptorTest : public ::testing::Test {
protected:
    ConnectionAcceptorTest()
        : acceptor(TConnectionAcceptor::Context {
            TDispatcherContext { log, gui, prompter, registry, nullptr }, folder.Path() + "/", [] {
                return Json { { "instances", Json::array({ Json { { "user", "me" }, { "port", 25503 } } }) } };
            } })
    {
    }

    void WriteList(const char* name, const std::string& content)
    {
        std::ofstream(folder.Path() + "/" + name) << content;
    }
    std::string ReadList(const char* name)
    {
        std::ifstream in(folder.Path() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Connect(const std::string& origin, const std::string& path = "/")
    {
        bool result = false;
        // The acceptor is called on the GUI thread. Invoke returns once the call has run, which is
        // why result can be captured by reference and read right after.
        gui.Invoke([&] { result = acceptor.OnClientConnect(origin, path, connection); });
        return result;
    }
    void TearDown() override
    {
        // Ends the page on the GUI thread while the acceptor and that thread are still there, so a
        // dispatcher left open by the test gets its closing step.
        gui.Invoke([&] { connection.End(); });
    }

    TempFolder folder;
    FakeEventLog log;
    // Before the GUI thread: the watchers that handlers hold poll it until their last share goes.
    FakePrinterInfoSource source;
    TestGuiExecutor gui;
    ScriptedPrompter prompter;
    THandlerRegistry registry;
    TPrintingServices printing;
    // Held by shared_ptr, as every connection is.
    std::shared_ptr<FakeConnection> sharedConnection = std::make_shared<FakeConnection>();
    FakeConnection& connection = *sharedConnection;
    TConnectionAcceptor acceptor;
};

TEST_F(ConnectionAcceptorTest, InformationalPathsAreAnsweredBeforeAnySiteCheck)
{
    // The site is blocked, so a true result below can come only from the path being looked at
    // first. The second path shows that a leading folder does not matter.
    WriteList(kBlockListFileName, "evil.example\r\n");
    EXPECT_TRUE(Connect("https://evil.example", "/getClientAppInfo"));
    EXPECT_TRUE(Connect("https://evil.example", "/x/getInstances"));
    const auto texts = connection.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], DumpJson(GetClientAppInfoJSON()));
    EXPECT_EQ(texts[1], R"({"instances":[{"user":"me","port":25503}]})");
    EXPECT_TRUE(prompter.AskedSoFar().empty());
    EXPECT_EQ(acceptor.OpenDispatcherCount(), 0u);
}

TEST_F(ConnectionAcceptorTest, AllowedSiteIsGreetedAndGetsADispatcher)
{
    registry.Register(4, "origin", FactoryOf<OriginHandler>());
    WriteList(kAllowListFileName, "shop.example.com:8443\r\n");
    // The list has the host in lower case: case is ignored in the match, while the greeting and
    // the origin reply come from the connection itself.
    EXPECT_TRUE(Connect("https://Shop.Example.com:8443"));
    EXPECT_EQ(connection.Texts(),
        std::vector<std::string> { R"({"version":")" + GetVersionString() + R"(","connection":"CONNECTED"})" });
    EXPECT_EQ(acceptor.OpenDispatcherCount(), 1u);
    // The dispatcher is attached: an unsupported request is answered by it.
    gui.Invoke([&] { connection.DeliverText(R"({"id":"1","type":"nope"})"); });
    // One greeting and one answer to the unsupported type.
    EXPECT_EQ(connection.Texts().size(), 2u);
    // Its handlers know the page's origin as the upgrade named it.
    gui.Invoke([&] { connection.DeliverText(R"({"id":"2","type":"origin"})"); });
    ASSERT_GE(connection.Texts().size(), 3u);
    EXPECT_EQ(
        connection.Texts()[2], R"({"id":"2","type":"message","data":{"origin":"https://Shop.Example.com:8443"}})");
}

TEST_F(ConnectionAcceptorTest, BlockedSiteIsRefusedSilently)
{
    // The star in place of the port also covers an origin that names no port.
    WriteList(kBlockListFileName, "*.example.com:*\r\n");
    EXPECT_FALSE(Connect("https://a.example.com"));
    // Not even a greeting or a close frame is sent, and the user is not asked.
    EXPECT_TRUE(connection.Frames().empty());
    EXPECT_TRUE(prompter.AskedSoFar().empty());
}

TEST_F(ConnectionAcceptorTest, RememberedBlockIsAppendedAndRefusesTheNextConnection)
{
    // The answer's first flag allows the site, the second remembers the choice: here, block and
    // remember.
    prompter.QueueSiteAnswer({ false, true });
    EXPECT_FALSE(Connect("https://New.Example.org:8443"));
    ASSERT_EQ(prompter.AskedSoFar().size(), 1u);
    EXPECT_EQ(prompter.AskedSoFar()[0].text, "new.example.org:8443");
    // The entry is the host in lower case with its port, without the scheme, on a line ending in
    // CRLF.
    EXPECT_EQ(ReadList(kBlockListFileName), "new.example.org:8443\r\n");
    // No second answer is queued: this refusal has to come from the list just written.
    EXPECT_FALSE(Connect("https://new.example.org:8443"));
    EXPECT_EQ(prompter.AskedSoFar().size(), 1u) << "refused without a question";
}

TEST_F(ConnectionAcceptorTest, AnswerWithoutRememberingIsAskedAgain)
{
    prompter.QueueSiteAnswer({ true, false });
    prompter.QueueSiteAnswer({ true, true });
    EXPECT_TRUE(Connect("http://example.net"));
    // The first page goes away before the second comes, so its dispatcher gets its closing step.
    gui.Invoke([&] { connection.End(); });
    EXPECT_TRUE(Connect("http://example.net"));
    EXPECT_EQ(prompter.AskedSoFar().size(), 2u);
    // A single line proves that the first answer, given without remembering, wrote nothing.
    EXPECT_EQ(ReadList(kAllowListFileName), "example.net\r\n");
}

TEST_F(ConnectionAcceptorTest, AListThatCannotBeWrittenIsReportedAndTheAnswerStillCounts)
{
    std::filesystem::create_directory(folder.Path() + "/" + kAllowListFileName); // a folder in its place
    prompter.QueueSiteAnswer({ true, true });
    EXPECT_TRUE(Connect("https://example.com"));
    const auto asked = prompter.AskedSoFar();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].caption, Branding().productName + " - Error");
    // Tests for a prefix, since the rest of the text depends on the system's error.
    EXPECT_EQ(asked[1].text.rfind("Cannot write to Allow/Block Lists: ", 0), 0u);
    EXPECT_EQ(asked[1].kind, DialogKind::Error);
}

// While the user is asked about a site, its further connections wait for that answer (eight at
// most, the rest are refused at once) and take it when it comes; other pages are served meanwhile.
TEST_F(ConnectionAcceptorTest, ConnectionsOfASiteBeingAskedAboutWaitForThatOneAnswer)
{
    const std::string release = folder.Path() + "/release";
    prompter.HoldUntil(release);
    // Keeps the GUI thread serving calls while the question is open. Without it the Invoke calls
    // made below would wait behind the question, which is released only after them.
    prompter.SetNestedLoop([&](const std::function<bool()>& done) { gui.RunNestedLoop(done); });
    prompter.QueueSiteAnswer({ true, false });
    WriteList(kAllowListFileName, "page.example\r\n");
    // result is what OnClientConnect returned at once; wait is made only if the acceptor asks for
    // one. A null wait with a false result thus means refused on the spot.
    struct TPage {
        std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
        std::shared_ptr<TUpgradeWait> wait;
        bool result = false;
    };
    const auto connect = [&](TPage& page, const std::string& origin) {
        gui.Invoke([&] {
            page.result = acceptor.OnClientConnect(origin, "/", *page.connection, [&page] {
                page.wait = std::make_shared<TUpgradeWait>();
                return page.wait;
            });
        });
    };
    const std::string greeting = R"({"version":")" + GetVersionString() + R"(","connection":"CONNECTED"})";

    // With a limit of 8 there are 12 pages: page 0 raises the question, 1 to 8 wait, 9 and 10 are
    // refused, and 11 takes a freed place. The vector must not grow later, as references to its
    // elements are held.
    std::vector<TPage> pages(TConnectionAcceptor::kMaxWaitingPerSite + 4);
    // This call does not return until the question is answered, so it needs a thread of its own.
    std::thread asking([&] { connect(pages[0], "https://held.example"); });
    for (int i = 0; i < 500 && prompter.AskedSoFar().empty(); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(prompter.AskedSoFar().size(), 1u);
    // Scheme, letter case and a trailing slash differ, yet all these count as the one site being
    // asked about.
    for (size_t i = 1; i < pages.size() - 1; ++i)
        connect(pages[i], i % 2 ? "https://held.example" : "http://HELD.example/");
    TPage allowed;
    connect(allowed, "https://page.example");
    EXPECT_TRUE(allowed.result);
    EXPECT_EQ(allowed.connection->Texts(), std::vector<std::string> { greeting });
    // One waiting page goes away; another takes its place.
    TPage& gone = pages[3];
    ASSERT_TRUE(gone.wait && gone.wait->Abandon());
    connect(pages.back(), "https://held.example");
    EXPECT_EQ(prompter.AskedSoFar().size(), 1u) << "one question for the site";

    // Creating this file is what lets the held question be answered. The join then makes page 0's
    // result ready to read.
    std::ofstream(release).put('\n');
    asking.join();
    EXPECT_TRUE(pages[0].result);
    EXPECT_EQ(pages[0].wait->Answer(), std::optional<bool>(true));
    size_t admitted = 0;
    for (size_t i = 1; i < pages.size(); ++i) {
        const TPage& page = pages[i];
        // False even for pages admitted later: their outcome comes through wait, as they were
        // still undecided when the call returned.
        EXPECT_FALSE(page.result) << i;
        if (&page == &gone) {
            EXPECT_EQ(page.wait->Answer(), std::nullopt);
            EXPECT_TRUE(page.connection->Frames().empty());
        } else if (i <= TConnectionAcceptor::kMaxWaitingPerSite || i == pages.size() - 1) {
            ASSERT_TRUE(page.wait) << i;
            EXPECT_EQ(page.wait->Answer(), std::optional<bool>(true)) << i;
            EXPECT_EQ(page.connection->Texts(), std::vector<std::string> { greeting }) << i;
            ++admitted;
        } else {
            EXPECT_FALSE(page.wait) << i << " was refused without waiting";
            EXPECT_TRUE(page.connection->Frames().empty()) << i;
        }
    }
    // Pages 1 to 8 without page 3, which left, make 7; the last page makes 8.
    EXPECT_EQ(admitted, TConnectionAcceptor::kMaxWaitingPerSite);
    // The 2 are the page that raised the question and the one on the allow list, so 10 in all with
    // a limit of 8.
    EXPECT_EQ(acceptor.OpenDispatcherCount(), 2 + TConnectionAcceptor::kMaxWaitingPerSite);
    EXPECT_EQ(prompter.AskedSoFar().size(), 1u);
    // TearDown ends just the fixture's own connection, so these pages are ended here, on the GUI
    // thread, before they go out of scope.
    gui.Invoke([&] {
        for (TPage& page : pages)
            page.connection->End();
        allowed.connection->End();
    });
}

TEST_F(ConnectionAcceptorTest, ARebuiltPrintJobsWatcherReachesOpenPagesAndFollowsTheirJobsOn)
{
    source.SetJobs({ JobIn(5, 5), JobIn(6, 5) });
    auto old = std::make_shared<TPrintJobsWatcher>(log, 1, source, 10ms);
    old->Start();
    printing.SetPrintJobsWatcher(old);
    registry.Register(3, "about", FactoryOf<JobFollower>(printing));
    WriteList(kAllowListFileName, "example.com\r\n");
    ASSERT_TRUE(Connect("https://example.com"));
    // The greeting has no id, so it reads as an empty one and is not counted.
    auto repliesOf = [&](const std::string& id) {
        std::vector<Json> replies;
        for (const std::string& text : connection.Texts())
            if (const Json reply = ParseJson(text); reply.value("id", "") == id)
                replies.push_back(reply);
        return replies;
    };
    // Replies come from the watcher's polling, so they are awaited for up to 200 times 10 ms,
    // about 2 s.
    auto waitFor = [&](const std::string& id, size_t count) {
        for (int i = 0; i < 200 && repliesOf(id).size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return repliesOf(id).size() >= count;
    };
    gui.Invoke([&] { connection.DeliverText(R"({"id":"j","type":"about","data":"{\"job\":5}"})"); });
    EXPECT_EQ(JobFollower::Seen(), old.get());
    // The first reply must be in before the watcher is replaced; otherwise a count of 2 would not
    // prove that the new watcher spoke.
    ASSERT_TRUE(waitFor("j", 1));

    auto fresh = std::make_shared<TPrintJobsWatcher>(log, 1, source, 10ms);
    fresh->Start();
    gui.Invoke([&] { printing.ReplacePrintJobsWatcher(fresh); });
    // The new watcher tells the running job once more, as it stands.
    ASSERT_TRUE(waitFor("j", 2));
    // A handler made now gets the new watcher from printing.
    gui.Invoke([&] { connection.DeliverText(R"({"id":"k","type":"about","data":"{\"job\":6}"})"); });
    EXPECT_EQ(JobFollower::Seen(), fresh.get());
    ASSERT_TRUE(waitFor("k", 1));

    // The job that was followed before the rebuild ends through the new watcher; the old one,
    // stopped, is let go by everything but the first handler.
    const std::weak_ptr<TPrintJobsWatcher> oldWeak = old;
    // The test's own share goes here. The handler for j still holds one, so the old watcher must
    // live on.
    old.reset();
    EXPECT_FALSE(oldWeak.expired());
    // Only job 5 changes; job 6 stays as it was, so handler k must stay silent.
    source.SetJobs({ JobIn(5, 9), JobIn(6, 5) });
    // Four replies: the state from the old watcher, the same from the new one, the change to 4224
    // (4096 + 128), and the closing record marked last.
    ASSERT_TRUE(waitFor("j", 4));
    const std::vector<Json> j = repliesOf("j");
    EXPECT_EQ(j[2]["data"]["state"], 4224u); // PRINTED,COMPLETE
    EXPECT_TRUE(j[3].contains("last"));
    // The handler goes after its last reply, on another thread's time, so its share is awaited
    // rather than checked at once.
    for (int i = 0; i < 200 && !oldWeak.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(oldWeak.expired()) << "released with the first handler";
    EXPECT_EQ(repliesOf("k").size(), 1u) << "job 6 did not change";
    EXPECT_TRUE(log.Records().empty());
}

} // namespace
