#include "sessions/TcpHandler.h"

#include "LoopbackSocket.h"
#include "ProgramSandbox.h"
#include "QtDispatcherFixture.h"
#include "TempFolder.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "sites/SiteLists.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

/// A device on 127.0.0.1 and a port of its own: accepts connections (counting them) and lets the
/// test send, read and close on the last one.
class LoopbackDevice {
public:
    // The socket listens and m_port is set before the thread starts. The kernel can therefore
    // complete a connection before accept() has run, which is why Connect() also waits for
    // Accepted().
    LoopbackDevice()
    {
        m_listen = ListenOnLoopback(m_port, 4);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p { m_listen, POLLIN, 0 };
                // The 20 ms limit lets the loop look at m_stop regularly; with an endless wait the
                // destructor's join would hang when no client comes.
                if (::poll(&p, 1, 20) == 1) {
                    const int client = ::accept(m_listen, nullptr, nullptr);
                    // Taken after the wait and the accept, so an idle listener does not hold up
                    // Send() or Read().
                    std::lock_guard guard(m_lock);
                    if (m_client >= 0)
                        ::close(m_client);
                    m_client = client;
                    // Raised after m_client is set: a test that sees the new count can use the
                    // connection at once.
                    ++m_accepted;
                }
            }
        });
    }
    ~LoopbackDevice()
    {
        // The thread must be finished before the listening socket is closed, or it could poll a
        // closed descriptor. Once it is joined no new client can appear behind CloseClient().
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        CloseClient();
    }
    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }
    void Send(const std::string& bytes)
    {
        std::lock_guard guard(m_lock);
        // send() may take part of the bytes, so the loop goes on from where it stopped. The socket
        // blocks when its buffers are full, and the lock is held throughout. MSG_NOSIGNAL turns a
        // closed peer into an error in place of a SIGPIPE that would end the test program.
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    std::string Read()
    {
        std::lock_guard guard(m_lock);
        std::string out;
        char buffer[4096];
        // MSG_DONTWAIT makes this return what is there now. No client, no data and a connection
        // closed by the peer all give an empty string.
        for (ssize_t n; m_client >= 0 && (n = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }
    void CloseClient()
    {
        std::lock_guard guard(m_lock);
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }

private:
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    // Guarded by m_lock, since the accept thread replaces it while the test uses it; -1 means no
    // connection.
    int m_client = -1;
    // Read from the test's thread without the lock, hence atomic.
    std::atomic<int> m_accepted { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

class TcpHandlerTest : public QtDispatcherFixture {
protected:
    // The data folder is redirected before it is created and before the base fixture starts, so
    // the list files are written under the temporary folder and not in the user's own.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
        MakePrivateFolders(GetDataFolder());
        QtDispatcherFixture::SetUp();
    }
    void TearDown() override
    {
        QtDispatcherFixture::TearDown();
        MutableBranding().productName = m_productName;
    }
    void Allow(const std::string& entry) { AppendToListFile(GetDataFolder() + kAllowListFileName, entry); }
    Json Request(int port, const Json& extra = Json::object()) const
    {
        return Merged({ { "address", "127.0.0.1" }, { "port", port } }, extra);
    }
    void Connect(Json extra = Json::object())
    {
        // The device gets a different port from run to run, so the entry allows all ports of the
        // address.
        Allow("127.0.0.1:*");
        page->Send("t", "tcp", Request(device.Port(), std::move(extra)));
        ASSERT_TRUE(PumpUntil([&] { return !page->Data().empty() || page->HasLast(); })) << "connected in time";
        ASSERT_EQ(page->Data().front(), Json({ { "result", "Connected" } }))
            << ::testing::PrintToString(page->connection.Texts());
        // "Connected" can reach the page before the device's thread has accepted. Without this
        // wait a following device.Send() could find no client socket.
        ASSERT_TRUE(PumpUntil([&] { return device.Accepted() == 1; }));
    }

    TempFolder home;
    LoopbackDevice device;
    std::string m_productName = Branding().productName;
};

TEST_F(TcpHandlerTest, ConnectsAndRelaysBothWays)
{
    Connect();
    page->Send("t", "tcp", Json { { "data", "~HS\r\n" } });
    std::string got;
    ASSERT_TRUE(PumpUntil([&] { return (got += device.Read()).size() >= 5; }));
    EXPECT_EQ(got, "~HS\r\n");
    // Empty data is accepted quietly: it brings no reply, so the device's text is still Data()[1]
    // below.
    page->Send("t", "tcp", Json { { "data", "" } });
    device.Send("status ok");
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 2; }));
    EXPECT_EQ(page->Data()[1], Json({ { "data", "status ok" } }));
    EXPECT_FALSE(page->HasLast());

    // As with serial ports, data in the same request as "close" is not sent.
    page->Send("t", "tcp", Json { { "close", true }, { "data", "never" } });
    EXPECT_TRUE(page->HasLast());
    PumpFor(100ms);
    EXPECT_EQ(device.Read(), "") << "closing sends nothing";
}

TEST_F(TcpHandlerTest, DataSentRightBeforeCloseStillReachesTheDevice)
{
    Connect();
    // More than the kernel's buffers hold while the device does not read yet.
    std::string job(8 * 1024 * 1024, '\0');
    // A cycle of 26 letters does not line up with power-of-two blocks. A lost block of 4096 bytes
    // would shift the text by 14 letters (4096 = 157 * 26 + 14) and show in the comparison.
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>('a' + i % 26);
    page->Send("t", "tcp", Json { { "data", job } });
    page->Send("t", "tcp", Json { { "close", true } });
    // The page gets its final reply while most of the job is still unsent; the device then reads
    // it all from a session the page has already left.
    EXPECT_TRUE(page->HasLast());
    std::string got;
    ASSERT_TRUE(PumpUntil([&] { return (got += device.Read()).size() >= job.size(); }, 30s));
    EXPECT_TRUE(got == job) << got.size() << " of " << job.size() << " bytes";
}

TEST_F(TcpHandlerTest, TextSentWhileConnectingGoesOutOnceConnected)
{
    Allow("127.0.0.1:*");
    page->Send("t", "tcp", Request(device.Port()));
    // Sent before the event loop has run again, so the session is still connecting. Connect() is
    // not used here because it would wait until that phase is over.
    page->Send("t", "tcp", Json { { "data", "early" } });
    std::string got;
    ASSERT_TRUE(PumpUntil([&] { return (got += device.Read()).size() >= 5; }));
    EXPECT_EQ(got, "early");
    EXPECT_EQ(page->Data().front(), Json({ { "result", "Connected" } }));
}

TEST_F(TcpHandlerTest, OneBurstIsOneReply)
{
    Connect({ { "receive_buffer_size", 8192 } });
    // The burst is more than twice the requested buffer of 8192 bytes (2 * 8192 = 16384), so it
    // does not fit one buffer and still has to become one reply.
    const std::string burst(20000, 'z');
    device.Send(burst);
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 2; }));
    // Time for a second reply to appear, which the exact count below would catch.
    PumpFor(300ms);
    ASSERT_EQ(page->Data().size(), 2u) << "one reply for the whole burst";
    EXPECT_EQ(page->Data()[1]["data"].get<std::string>(), burst);
}

TEST_F(TcpHandlerTest, AContinuousStreamIsSentWhenThePendingTextReachesItsCap)
{
    Connect({ { "receive_buffer_size", 0 } });
    // One and a half times the cap: the first reply goes out because the cap is reached, the
    // remainder once the stream ends.
    const size_t total = TDeviceSession::kMaxPendingBytes + TDeviceSession::kMaxPendingBytes / 2;
    // The device writes from its own thread: this one must keep reading meanwhile.
    std::thread sender([&] { device.Send(std::string(total, 'q')); });
    size_t received = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Data() gives the whole list on each call, so the sum starts again from zero; adding
            // to the old one would count earlier replies twice.
            received = 0;
            for (const Json& data : page->Data())
                received += data.value("data", "").size();
            return received >= total;
        },
        30s));
    sender.join();
    const auto data = page->Data();
    // "Connected", the reply that reached the cap, and at least one more with the rest.
    ASSERT_GE(data.size(), 3u);
    EXPECT_GE(data[1]["data"].get<std::string>().size(), TDeviceSession::kMaxPendingBytes);
    EXPECT_EQ(received, total) << "nothing lost or doubled";
}

TEST_F(TcpHandlerTest, UnicodeCutBetweenReadsStaysWholeAndInvalidBytesAreReplaced)
{
    Connect();
    device.Send("caf\xC3");
    // The pause makes the handler send what it has. The lone \xC3 is the first half of a two-byte
    // character, so "caf" goes out and the byte is kept for the next read.
    PumpFor(250ms);
    // \xA9 completes the kept byte to \xC3\xA9. \xFF cannot occur in UTF-8 and is replaced by the
    // three bytes \xEF\xBF\xBD, while the "!" after it survives.
    device.Send("\xA9 \xFF!");
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 3; }));
    EXPECT_EQ(page->Data()[1]["data"], "caf");
    EXPECT_EQ(page->Data()[2]["data"], "\xC3\xA9 \xEF\xBF\xBD!") << "é kept whole; the stray byte is U+FFFD";
}

TEST_F(TcpHandlerTest, DeviceClosingSendsPendingDataThenErrorThenLast)
{
    Connect();
    device.Send("tail");
    // Closed straight after sending, so the handler can meet the end of the connection with "tail"
    // still pending. The text must come before the error in the replies.
    device.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }));
    const auto replies = page->Replies();
    ASSERT_EQ(replies.size(), 4u) << ::testing::PrintToString(page->connection.Texts());
    EXPECT_EQ(replies[1]["data"], Json({ { "data", "tail" } }));
    EXPECT_EQ(replies[2]["type"], "error");
    EXPECT_EQ(
        replies[2]["data"], "The device at `127.0.0.1:" + std::to_string(device.Port()) + "` closed the connection");
    EXPECT_TRUE(replies[3].contains("last"));
    EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
}

// The failure arrives as a device event; the page closes while its box is open (run under ASan).
TEST_F(TcpHandlerTest, PageThatClosesWhileTheErrorBoxIsOpenHasHadItsReplies)
{
    Connect();
    std::vector<std::string> sentBefore;
    CloseInTheNextBox(page, sentBefore);
    device.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return !BoxTexts().empty(); }));
    PumpFor(50ms);
    const std::string error = "The device at `127.0.0.1:" + std::to_string(device.Port()) + "` closed the connection";
    EXPECT_EQ(BoxTexts(), std::vector<std::string> { error });
    // The list also holds the earlier "Connected" reply, so the last two entries are checked and
    // not the whole list.
    ASSERT_GE(sentBefore.size(), 2u);
    EXPECT_EQ(ParseJson(sentBefore.end()[-2])["data"], error);
    EXPECT_EQ(sentBefore.back(), R"({"id":"t","type":"message","last":true})");
    EXPECT_TRUE(page->weak.expired()) << "the page's dispatcher and handler are gone";
}

TEST_F(TcpHandlerTest, TargetsOutsideTheAllowListAreRefusedWithoutAConnection)
{
    const std::string target = "127.0.0.1:" + std::to_string(device.Port());
    // The first pass has the target on neither list, the second on the block list as well. Both
    // give the same text, so the page cannot tell a blocked target from one that was never
    // allowed.
    for (const char* blocked : { "", "block" }) {
        if (*blocked)
            AppendToListFile(GetDataFolder() + kBlockListFileName, target);
        page->connection.Clear();
        page->Send("a", "tcp", Request(device.Port()));
        EXPECT_THAT(page->connection.Texts(),
            ::testing::ElementsAre(R"({"id":"a","type":"error","data":"Cannot connect to `)" + target
                    + R"(` because it's not in the allow list."})",
                R"({"id":"a","type":"message","last":true})"));
    }
    PumpFor(100ms);
    EXPECT_EQ(device.Accepted(), 0) << "no connection was made";
    // One message box for each of the two passes.
    EXPECT_TRUE(prompter.AskedSoFar().size() == 2 && prompter.AskedSoFar()[0].what == "message")
        << "boxes, never a site question";

    page->connection.Clear();
    page->Send("6", "tcp", Json { { "address", "::1" }, { "port", 9100 } });
    // An IPv6 address is put in brackets, as its own colons would otherwise run into the one
    // before the port. Names and IPv4 addresses stay as they are.
    EXPECT_EQ(page->Replies().at(0)["data"], "Cannot connect to `[::1]:9100` because it's not in the allow list.");
    EXPECT_EQ(TTcpHandler::TargetText("::1", 9100), "[::1]:9100");
    EXPECT_EQ(TTcpHandler::TargetText("printer.local", 9100), "printer.local:9100");
}

TEST_F(TcpHandlerTest, InvalidParametersAndNothingListening)
{
    // Covers a missing port, a port given as text, one above 65535, an empty address and an
    // address that is a number.
    const std::vector<Json> invalid = {
        { { "address", "127.0.0.1" } },
        { { "address", "127.0.0.1" }, { "port", "9100" } },
        { { "address", "127.0.0.1" }, { "port", 70000 } },
        { { "address", "" }, { "port", 9100 } },
        { { "address", 5 }, { "port", 9100 } },
    };
    // Nothing has been allowed yet at this point, so the parameters error shows that the values
    // are checked before the allow list.
    for (const Json& data : invalid) {
        page->connection.Clear();
        page->Send("p", "tcp", data);
        ASSERT_EQ(page->Replies().size(), 2u) << data.dump();
        EXPECT_EQ(page->Replies()[0]["data"], TTcpHandler::kParametersError) << data.dump();
    }

    Allow("127.0.0.1:*");
    // Nothing listens on this port, so the loopback interface refuses the connection and the error
    // comes without waiting for a time-out.
    const int freePort = ProgramSandbox::FreePort();
    page->connection.Clear();
    page->Send("n", "tcp", Request(freePort));
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }));
    const auto replies = page->Replies();
    ASSERT_EQ(replies.size(), 2u);
    // The system's own error text follows the fixed part and may differ, so the start alone is
    // compared.
    EXPECT_THAT(replies[0]["data"].get<std::string>(),
        ::testing::StartsWith("Could not connect to `127.0.0.1:" + std::to_string(freePort) + "` - Error: "));
}

TEST_F(TcpHandlerTest, ConnectTimesOutWithoutBlockingOtherPages)
{
    // A loopback listener whose queue is full drops further connection requests, so a connect
    // to it waits until its time-out.
    int port = 0;
    const int listener = ListenOnLoopback(port, 0);
    std::vector<int> queued;
    // With a backlog of 0 Linux still queues one connection, so several are started to be sure the
    // queue is full. The sockets are non-blocking, otherwise connect() would hang on the ones that
    // get no answer.
    for (int i = 0; i < 3; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    PumpFor(100ms);
    Allow("127.0.0.1:*");
    Page* other = OpenPage();
    const auto start = std::chrono::steady_clock::now();
    // The request brings its own "timeout", in milliseconds; the lower bound checked below is the
    // same 400.
    page->Send("s", "tcp", Request(port, { { "timeout", 400 } }));
    other->Send("p", "ping", Json::object());
    EXPECT_EQ(other->connection.Texts().size(), 2u) << "the GUI thread serves other pages meanwhile";
    EXPECT_FALSE(page->HasLast());
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    // Shows that the requested time-out ended the attempt, as the kernel's own retries would go on
    // for much longer.
    EXPECT_LT(took, 3s);
    EXPECT_THAT(page->Errors(),
        ::testing::ElementsAre(
            ::testing::StartsWith("Could not connect to `127.0.0.1:" + std::to_string(port) + "` - Error: ")));
    for (const int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST_F(TcpHandlerTest, EditionGate)
{
    MutableBranding().productName = "Varnel";
    // No allow list entry was added, so this answer also shows that the edition is checked before
    // the list; otherwise the refusal would speak of the allow list.
    page->Send("e", "tcp", Request(device.Port()));
    EXPECT_THAT(page->connection.Texts(),
        ::testing::ElementsAre(R"({"id":"e","type":"error","data":"Feature not supported for Varnel"})",
            R"({"id":"e","type":"message","last":true})"));
}

} // namespace
