/*
 * Drives serial sessions end to end: a page sends "serial" requests under a session id, and a
 * pseudo-terminal plays the device. The fixture publishes the terminal's path in an environment
 * variable and shortens the open timing before a test begins. The first request under an id
 * carries the port settings; later ones with the same id carry data, modem-line keys or "close".
 * Tests keep the event loop running while they wait, then compare the page's replies with the
 * bytes that reached the master side.
 */
#include "sessions/SerialHandler.h"

#include "QtDispatcherFixture.h"
#include "TempFolder.h"
#include "core/Branding.h"
#include "sessions/PortDevices.h"
#include "sessions/SerialPort.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;
using namespace std::chrono_literals;

namespace {

/// A pseudo-terminal pair: the handler opens the terminal side, the test is the device on the
/// other side.
class PseudoTerminal {
public:
    // The slave descriptor stays open for the life of the object. Without it the master would
    // report a hang-up whenever the handler does not have the path open, for example before the
    // first open.
    PseudoTerminal()
    {
        char name[256] = {};
        // The fatal gtest assertions return from a void function and cannot be used in a
        // constructor, so a failure is thrown instead.
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_path = name;
        // Raw mode turns off echo and line-ending translation. Otherwise what the test writes
        // could come back through Read(), and "\r\n" could arrive changed.
        termios raw {};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        Unplug();
        ::close(m_slave);
    }
    /// The device goes away: the terminal side is hung up.
    void Unplug()
    {
        // The check and the -1 below make a second call harmless: the destructor calls this again
        // after a test has already unplugged the device, and the descriptor must not be closed
        // twice.
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    const std::string& Path() const { return m_path; }
    // A short write counts as a failure, so this suits small strings. The fatal assertion leaves
    // just this method; the calling test runs on.
    void Write(const std::string& bytes) const { ASSERT_EQ(WriteSome(bytes), bytes.size()); }
    /// Writes what the terminal takes now.
    size_t WriteSome(std::string_view bytes) const
    {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        // A full terminal makes the non-blocking write return -1, which becomes 0 here. A caller
        // can add the result to its offset and try again at the next pump.
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    /// What the handler wrote so far.
    std::string Read() const
    {
        std::string out;
        char buffer[4096];
        // Ends at 0 or -1. An idle device gives -1 on the non-blocking master, so the result is an
        // empty string and the event loop is never held up by a read.
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

class SerialHandlerTest : public QtDispatcherFixture {
protected:
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        ::setenv(kTestPortDeviceVariable, pty.Path().c_str(), 1);
        // Static state of the handler class. The second value is the limit that the time-out test
        // measures: a missing port fails after 400 ms at the earliest. Waits elsewhere in these
        // tests are chosen around it, 100 ms to stay inside and 600 ms to go past.
        TSerialHandler::SetOpenTiming(20ms, 400ms);
    }
    // The environment variable, the open timing and the product name belong to the process and not
    // to the fixture, so a test that left them changed would affect the ones that run after it.
    void TearDown() override
    {
        QtDispatcherFixture::TearDown();
        ::unsetenv(kTestPortDeviceVariable);
        TSerialHandler::SetOpenTiming(250ms, 180s);
        MutableBranding().productName = m_productName;
    }

    // Builds a valid request and lays extra over it. A test names just the field it is about: {
    // "baud_rate", 0 } gives the same request with that one value replaced.
    Json Request(const std::string& port, const Json& extra = Json::object()) const
    {
        return Merged({ { "port", port }, { "baud_rate", 9600 }, { "data_bits", 0 }, { "flow_control", 0 },
                          { "parity", 0 }, { "stop_bits", 0 } },
            extra);
    }
    // Returns once the "Open" reply is there, so that reply is Data()[0] and the first text from
    // the device is Data()[1]. The indexes and counts in the tests rely on this.
    void Open(Json extra = Json::object())
    {
        page->Send("s", "serial", Request(pty.Path(), std::move(extra)));
        ASSERT_TRUE(PumpUntil([&] { return !page->Data().empty(); }))
            << ::testing::PrintToString(page->connection.Texts());
        ASSERT_EQ(page->Data().front(), Json({ { "result", "Open" } }));
        ASSERT_TRUE(page->dispatcher->HasHandler("s"));
    }

    PseudoTerminal pty;
    // Copied when the fixture is constructed, before a test body can change the branding, so
    // TearDown has the original name to put back.
    std::string m_productName = Branding().productName;
};

TEST_F(SerialHandlerTest, OpensAndRelaysTextUpToTheEndMarker)
{
    Open();
    pty.Write("AB");
    PumpFor(100ms);
    // "AB" has no end marker and is held back. This write brings "\r\n", and the whole pending
    // text goes out as one reply, "ABC\r\nD", including the "D" behind the marker.
    pty.Write("C\r\nD");
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 2; }));
    // Gives a second, unwanted reply time to show up before the exact list is compared.
    PumpFor(100ms);
    EXPECT_THAT(page->Data(), ::testing::ElementsAre(Json({ { "result", "Open" } }), Json({ { "data", "ABC\r\nD" } })));

    page->Send("s", "serial", Json { { "data", "hello\x01" } });
    std::string written;
    // Six bytes are "hello" and the control character \x01, which must pass through JSON and the
    // raw terminal unchanged. Read() empties the terminal, so the pieces are collected across
    // calls.
    ASSERT_TRUE(PumpUntil([&] { return (written += pty.Read()).size() >= 6; }));
    EXPECT_EQ(written, "hello\x01");
    EXPECT_FALSE(page->HasLast());
}

// "close" wins over "data" in the same request. The final reply is there without pumping, and the
// pump that follows gives a stray write the time to reach the terminal.
TEST_F(SerialHandlerTest, CloseEndsTheSessionWithoutWritingItsData)
{
    Open();
    page->Send("s", "serial", Json { { "close", true }, { "data", "X" } });
    EXPECT_TRUE(page->HasLast());
    PumpFor(100ms);
    EXPECT_EQ(pty.Read(), "");
    EXPECT_FALSE(page->dispatcher->HasHandler("s"));
}

TEST_F(SerialHandlerTest, TextWrittenRightBeforeCloseStillReachesTheDevice)
{
    Open();
    // Far more than a terminal takes at once: most of it is still buffered when "close" comes.
    std::string label;
    // Numbered lines make the pieces differ from each other, so a lost, repeated or reordered
    // piece shows in the comparison.
    for (int i = 0; label.size() < 256 * 1024; ++i)
        label += "^FO50,50^FDline " + std::to_string(i) + "^FS\r\n";
    page->Send("s", "serial", Json { { "data", label } });
    page->Send("s", "serial", Json { { "close", true } });
    EXPECT_TRUE(page->HasLast());
    std::string written;
    // The page already has its final reply, yet the bytes are still on their way. Reading here is
    // what makes room in the terminal, so the rest can be written while the loop is pumped.
    ASSERT_TRUE(PumpUntil([&] { return (written += pty.Read()).size() >= label.size(); }));
    // Compared through EXPECT_TRUE so that a failure prints two sizes and not two texts of 256
    // KiB.
    EXPECT_TRUE(written == label) << written.size() << " of " << label.size() << " bytes";
}

TEST_F(SerialHandlerTest, ModemLinesOnlyWithoutFlowControl)
{
    Open();
    // The values false and 1 both count as a question, since the presence of the key is what
    // matters. The answers come as separate replies, CTS before DSR.
    page->Send("s", "serial", Json { { "cts", false }, { "dsr", 1 }, { "data", "a" } });
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 3; }));
    EXPECT_TRUE(page->Data()[1].contains("cts") && page->Data()[1]["cts"].is_boolean()) << "asked whatever the value";
    EXPECT_TRUE(page->Data()[2].contains("dsr"));
    // A non-Boolean "rts" skips the remaining modem-line keys; "data" is still written.
    page->Send("s", "serial", Json { { "rts", "yes" }, { "cts", true }, { "data", "b" } });
    std::string written;
    ASSERT_TRUE(PumpUntil([&] { return (written += pty.Read()).size() >= 2; }));
    EXPECT_EQ(written, "ab");
    // Still "Open", cts and dsr: the "cts" behind the wrong "rts" brought no fourth reply.
    EXPECT_EQ(page->Data().size(), 3u);
}

TEST_F(SerialHandlerTest, HardwareFlowControlIgnoresModemLineKeys)
{
    Open(Json { { "flow_control", 2 }, { "end", "" } });
    page->Send("s", "serial", Json { { "cts", true }, { "dsr", true }, { "data", "z" } });
    std::string written;
    ASSERT_TRUE(PumpUntil([&] { return !(written += pty.Read()).empty(); }));
    EXPECT_EQ(written, "z");
    // An empty end marker sends every read.
    pty.Write("no marker");
    ASSERT_TRUE(PumpUntil([&] { return page->Data().size() >= 2; }));
    // The device's text is the second reply, right after "Open". That also shows that "cts" and
    // "dsr" in the earlier request were not answered.
    EXPECT_EQ(page->Data()[1], Json({ { "data", "no marker" } }));
}

TEST_F(SerialHandlerTest, FullBufferIsSentWithoutTheMarker)
{
    // The text holds no "\r\n", so the handler has no marker to send at and must send because the
    // pending text reached its cap.
    Open();
    // The handler reads while the test writes: a terminal holds only a few KiB.
    const std::string bytes(TDeviceSession::kMaxPendingBytes + 100, 'x');
    size_t at = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Moves on by what the terminal took. When all is written, at equals the size, substr
            // gives an empty view and the offset stays where it is.
            at += pty.WriteSome(std::string_view(bytes).substr(at));
            return page->Data().size() >= 2;
        },
        30s));
    EXPECT_GE(page->Data()[1]["data"].get<std::string>().size(), TDeviceSession::kMaxPendingBytes);
    EXPECT_LT(page->Data()[1]["data"].get<std::string>().size(), TDeviceSession::kMaxPendingBytes + 64 * 1024)
        << "sent at the read that reached it";
}

TEST_F(SerialHandlerTest, InvalidRequestsGetTheParametersErrorAndLast)
{
    // Each entry spoils one field of a valid request. Besides numbers out of range there are wrong
    // types: text, a fraction and null must be refused and not converted.
    const std::vector<Json> invalid = {
        { { "port", "" } },
        { { "baud_rate", 0 } },
        { { "baud_rate", "abc" } },
        { { "data_bits", 4 } },
        { { "data_bits", -1 } },
        { { "parity", 5 } },
        { { "stop_bits", 3 } },
        { { "flow_control", 4 } },
        { { "parity", 1.5 } },
        { { "stop_bits", nullptr } },
    };
    int n = 0;
    for (const Json& change : invalid) {
        Json data = Request(pty.Path(), change);
        page->connection.Clear();
        // A new id for each case, "v0", "v1" and so on, ties the replies to the request under
        // test.
        const std::string id = "v" + std::to_string(n++);
        page->Send(id, "serial", data);
        // Compared right after Send() with no pump between: the check of the parameters answers at
        // once and does not wait for the event loop.
        EXPECT_THAT(page->connection.Texts(),
            ::testing::ElementsAre(
                R"({"id":")" + id + R"(","type":"error","data":")" + TSerialHandler::kParametersError + "\"}",
                R"({"id":")" + id + R"(","type":"message","last":true})"))
            << change.dump();
    }
    // A missing field is refused like a wrong one; no default baud rate takes its place.
    Json withoutBaud = Request(pty.Path());
    withoutBaud.erase("baud_rate");
    page->connection.Clear();
    page->Send("w", "serial", withoutBaud);
    EXPECT_EQ(page->Errors(), std::vector<std::string>({ TSerialHandler::kParametersError }));
    PumpFor(50ms);
    EXPECT_THAT(BoxTexts(), ::testing::Contains(TSerialHandler::kParametersError)) << "mode 2 shows the box too";
    EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
    // Flow control 3 (no handshake chosen) is accepted.
    page->connection.Clear();
    // Together with the refused 4 in the list above this marks the upper end of the accepted flow
    // control values.
    page->Send("f", "serial", Request(pty.Path(), Json { { "flow_control", 3 } }));
    ASSERT_TRUE(PumpUntil([&] { return !page->Data().empty(); }));
    EXPECT_EQ(page->Data().front(), Json({ { "result", "Open" } }));
}

TEST_F(SerialHandlerTest, MissingPortTimesOutWhileOtherConnectionsAreServed)
{
    Page* other = OpenPage();
    const auto start = std::chrono::steady_clock::now();
    page->Send("m", "serial", Request("/dev/ttyUSB97"));
    EXPECT_TRUE(page->connection.Texts().empty()) << "the open is retried, nothing is answered yet";
    other->Send("p", "ping", Json::object());
    EXPECT_EQ(other->connection.Texts().size(), 2u) << "the GUI thread serves other pages meanwhile";
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }));
    // The clock was started before the request was sent, so the measured time covers the whole 400
    // ms open limit set in SetUp.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(page->Errors(), std::vector<std::string>({ "Could not open the port /dev/ttyUSB97. Timeout" }));
}

// The failure arrives from the retry timer; the page closes while its box is open (run under
// ASan).
TEST_F(SerialHandlerTest, PageThatClosesWhileTheErrorBoxIsOpenHasHadItsReplies)
{
    std::vector<std::string> sentBefore;
    // Has to be arranged before the request, because the box opens from within the event loop. The
    // assertions below need both replies in sentBefore, so they must go out before the box is
    // shown.
    CloseInTheNextBox(page, sentBefore);
    page->Send("m", "serial", Request("/dev/ttyUSB97"));
    ASSERT_TRUE(PumpUntil([&] { return !BoxTexts().empty(); }));
    PumpFor(50ms);
    const std::string error = "Could not open the port /dev/ttyUSB97. Timeout";
    EXPECT_EQ(BoxTexts(), std::vector<std::string> { error });
    EXPECT_THAT(sentBefore,
        ::testing::ElementsAre(
            R"({"id":"m","type":"error","data":")" + error + "\"}", R"({"id":"m","type":"message","last":true})"));
    EXPECT_TRUE(page->weak.expired()) << "the page's dispatcher and handler are gone";
}

TEST_F(SerialHandlerTest, ThePageCanEndASessionWhoseOpenIsStillRetried)
{
    page->Send("m", "serial", Request("/dev/ttyUSB97"));
    // Text for a port that is not open yet is kept without a reply. Closing the session then drops
    // it and sends the final reply alone, with no error.
    page->Send("m", "serial", Json { { "data", "lost" } });
    EXPECT_FALSE(page->HasLast());
    page->Send("m", "serial", Json { { "close", true } });
    EXPECT_THAT(page->connection.Texts(), ::testing::ElementsAre(R"({"id":"m","type":"message","last":true})"));
    // 600 ms is past the 400 ms open limit, so a retry that had outlived the session would have
    // reported its time-out by now.
    PumpFor(600ms);
    EXPECT_EQ(page->connection.Texts().size(), 1u) << "no time-out error after the end";
}

TEST_F(SerialHandlerTest, WhatThePageSendsWhileTheOpenIsRetriedIsHandledOnceItOpens)
{
    // The device appears under its name only after the first attempts (an adapter plugged in).
    TempFolder folder;
    const std::string port = folder / "ttyUSB0";
    page->Send("m", "serial", Request(port));
    page->Send("m", "serial", Json { { "data", "first " } });
    // The modem-line keys are taken in the order rts, cts, dtr, dsr. The text value of "dtr" stops
    // the series, so "cts" is answered and "dsr" is not, while "data" is still kept for writing.
    page->Send(
        "m", "serial", Json { { "rts", true }, { "cts", 1 }, { "dtr", "yes" }, { "dsr", true }, { "data", "second" } });
    // Data that is not text adds nothing to the output and brings no error; the session goes on.
    page->Send("m", "serial", Json { { "data", Json::array({ "not", "text" }) } });
    // "close" with the value false does not end the session, and the data beside it is still used.
    page->Send("m", "serial", Json { { "close", false }, { "data", " third" } });
    // Long enough for several failed attempts at 20 ms timing, yet well inside the 400 ms limit,
    // so the link made next is still found.
    PumpFor(100ms);
    EXPECT_TRUE(page->connection.Texts().empty()) << "nothing is answered before the port opens";
    ASSERT_EQ(::symlink(pty.Path().c_str(), port.c_str()), 0);

    std::string written;
    ASSERT_TRUE(PumpUntil([&] { return (written += pty.Read()).size() >= 17; }));
    EXPECT_EQ(written, "first second third") << "in order, once, after the open";
    // The answers follow the open: the CTS question, not DSR (the wrong "dtr" skipped the rest).
    ASSERT_EQ(page->Data().size(), 2u) << ::testing::PrintToString(page->connection.Texts());
    EXPECT_EQ(page->Data()[0], Json({ { "result", "Open" } }));
    EXPECT_TRUE(page->Data()[1].contains("cts"));
    EXPECT_TRUE(page->Errors().empty());
    EXPECT_FALSE(page->HasLast());
    PumpFor(50ms);
    EXPECT_EQ(pty.Read(), "") << "nothing is written twice";
}

TEST_F(SerialHandlerTest, TextWaitingForThePortIsBounded)
{
    page->Send("m", "serial", Request("/dev/ttyUSB97"));
    const std::string chunk(TSerialHandler::kMaxWaitingBytes / 4, 'x');
    // Four quarters come to no more than the bound, and the error must be there by the last of
    // them. The loop stops as soon as the session has ended, because "m" then no longer names a
    // running one.
    for (int i = 0; i < 4 && !page->HasLast(); ++i)
        page->Send("m", "serial", Json { { "data", chunk } });
    EXPECT_EQ(page->Errors(),
        std::vector<std::string>({ "Could not open the port /dev/ttyUSB97. Too much data is waiting for it" }));
    EXPECT_TRUE(page->HasLast());
}

TEST_F(SerialHandlerTest, AnotherTerminalIsRefusedWithoutTheTestSwitch)
{
    ::unsetenv(kTestPortDeviceVariable);
    termios before {};
    PseudoTerminal other;
    // A terminal settings probe: the refusal must leave the line as it was.
    const int fd = ::open(other.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ::tcgetattr(fd, &before);
    // A speed of 1200 is asked for so that settings applied before the refusal would show as a
    // changed output speed in the comparison below.
    page->Send("o", "serial", Request(other.Path(), Json { { "baud_rate", 1200 } }));
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }, 2s));
    EXPECT_EQ(page->Errors(),
        std::vector<std::string>({ "Could not open the port " + other.Path() + ". Not a serial port" }));
    termios after {};
    ::tcgetattr(fd, &after);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    ::close(fd);
    // On Linux the major number 4 is shared by virtual consoles and serial ports, which start at
    // minor 64. The minor number therefore has to be looked at as well.
    EXPECT_FALSE(IsSerialDevice(makedev(136, 0))) << "/dev/pts/0";
    EXPECT_FALSE(IsSerialDevice(makedev(4, 1))) << "/dev/tty1";
}

TEST_F(SerialHandlerTest, ADeviceThatGoesAwayEndsTheSessionWithAnErrorNamingThePort)
{
    Open();
    pty.Write("partial");
    // Lets the handler read "partial" before the hang-up. It has no end marker, so it is still
    // pending when the device goes, and must be sent and not dropped.
    PumpFor(100ms);
    pty.Unplug();
    ASSERT_TRUE(PumpUntil([&] { return page->HasLast(); }, 5s)) << ::testing::PrintToString(page->connection.Texts());
    EXPECT_THAT(page->Data(), ::testing::ElementsAre(Json({ { "result", "Open" } }), Json({ { "data", "partial" } })));
    EXPECT_EQ(page->Errors(), std::vector<std::string>({ "The port " + pty.Path() + " is no longer available" }));
    EXPECT_FALSE(page->dispatcher->HasHandler("s"));
}

TEST_F(SerialHandlerTest, EditionGate)
{
    // The port settings are valid, so the product name is the one reason for the refusal. The
    // answer comes without pumping.
    MutableBranding().productName = "Varnel Connect";
    page->Send("e", "serial", Request(pty.Path()));
    EXPECT_THAT(page->connection.Texts(),
        ::testing::ElementsAre(R"({"id":"e","type":"error","data":"Feature not supported for Varnel"})",
            R"({"id":"e","type":"message","last":true})"));
}

TEST_F(SerialHandlerTest, ConnectionEndClosesThePort)
{
    Open();
    page->End();
    EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
    // The port can be opened again at once: the first session let go of it.
    Page* next = OpenPage();
    // A new page with a new session id opens the same path, which would not get its "Open" reply
    // if the ended session still held the port.
    next->Send("s2", "serial", Request(pty.Path()));
    ASSERT_TRUE(PumpUntil([&] { return !next->Data().empty(); }));
    EXPECT_EQ(next->Data().front(), Json({ { "result", "Open" } }));
}

} // namespace

namespace {

// What waits for a device is bounded: a write that would leave more than 16 MiB waiting ends the
// session with an error naming the port. The device holds off with XOFF (software flow control),
// so every byte written waits.
TEST_F(SerialHandlerTest, AtMost16MiBWaitForTheDevice)
{
    const size_t bound = TDeviceSession::kMaxWaitingBytes;
    Open({ { "flow_control", 1 } });
    // 0x13 is XOFF. The terminal acts on it because the session was opened with flow control 1,
    // and the pump gives it time to take effect before data is sent.
    pty.Write("\x13");
    PumpFor(100ms);
    // Exactly the bound is still accepted. As nothing has drained, the single "!" sent later makes
    // bound + 1 bytes and ends the session.
    page->Send("s", "serial", Json { { "data", std::string(bound, 's') } });
    PumpFor(100ms);
    EXPECT_FALSE(page->HasLast()) << ::testing::PrintToString(page->Errors());
    EXPECT_EQ(pty.Read(), "") << "the device held off";
    page->Send("s", "serial", Json { { "data", "!" } });
    EXPECT_EQ(page->Errors(),
        std::vector<std::string> {
            "Could not write to the port " + pty.Path() + ": more than 16 MiB would wait for the device to take it" });
    EXPECT_TRUE(page->HasLast());
    EXPECT_FALSE(page->dispatcher->HasHandler("s"));
    // What the device had accepted still drains after the session: it goes on taking (XON) and
    // gets all of it, and the port is closed then rather than at the drain limit.
    pty.Write("\x11");
    // Counting is enough here, as the session's accepted data was one repeated letter. Reading
    // also keeps the terminal from filling up, so the drain can go on.
    size_t taken = 0;
    EXPECT_TRUE(PumpUntil([&] {
        taken += pty.Read().size();
        return taken >= bound;
    }));
    PumpFor(100ms);
}

} // namespace
