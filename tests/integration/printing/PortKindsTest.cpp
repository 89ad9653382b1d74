// The kinds that bypass the spooler, against real endpoints: a network printer as a loopback
// listener (copies on one connection, big files, refused and stalled peers) and a parallel port
// as the test's own pseudo-terminal (bytes arrive; files, missing devices and terminals that are
// not the test's are refused), and a serial port likewise (every copy, the line settings read
// back with termios while the port is open, the open retried without blocking the GUI thread).

#include "CaptureListener.h"
#include "GuiApplication.h"
#include "GuiGapMeter.h"
#include "LoopbackSocket.h"
#include "TempFolder.h"
#include "platform/fake/FakeSpoolApi.h"
#include "printing/documents/FileRAW.h"
#include "printing/kinds/ClientPrintPrinterParser.h"
#include "printing/kinds/DeviceOutput.h"
#include "printing/printer/OSPrinters.h"
#include "sessions/PortDevices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>

#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pb;
using namespace pb::test;

namespace {

class PortKindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Raw.Folder = Folder.Path();
        Raw.FileName = "raw0001";
        Raw.Copies = 1;
    }
    void WriteData(const std::string& data)
    {
        std::ofstream(Folder / "raw0001", std::ios::binary | std::ios::trunc) << data;
    }
    std::unique_ptr<TClientPrintPrinterParser> Kind(int type, const Json& description, int copies = 1)
    {
        auto kind = CreatePrinterParser(type, description);
        kind->Copies = copies;
        return kind;
    }
    std::string PrintError(TClientPrintPrinterParser& kind)
    {
        try {
            kind.Print(Raw, Printer);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TempFolder Folder;
    TJobFileRAW Raw;
    FakeSpoolApi Spooler;
    TSpoolerPrinter Printer { Spooler };
};

// --- network printer ---------------------------------------------------------------------------

TEST_F(PortKindsTest, NetworkSendsEveryCopyOnOneConnection)
{
    TCaptureListener listener;
    struct Case {
        std::string data;
        int copies;
        Json description;
    };
    const std::string big(10485761, 'z');
    const Case cases[] = {
        { "ABC", 2, { { "ip", "127.0.0.1" }, { "port", listener.Port() } } },
        { "DNS", 1, { { "dns", "localhost" }, { "port", listener.Port() } } },
        { "", 2, { { "ip", "127.0.0.1" }, { "dns", "ignored.invalid" }, { "port", listener.Port() } } },
        { big, 2, { { "ip", "127.0.0.1" }, { "port", listener.Port() } } },
    };
    std::size_t connections = 0;
    for (const Case& c : cases) {
        WriteData(c.data);
        auto kind = Kind(4, c.description, c.copies);
        kind->Print(Raw, Printer);
        ASSERT_TRUE(listener.WaitForConnections(++connections));
        std::string expected;
        for (int i = 0; i < c.copies; ++i)
            expected += c.data;
        EXPECT_TRUE(listener.Received().back() == expected) << c.description.dump();
        EXPECT_EQ(
            kind->Name(), c.description.value("ip", std::string("localhost")) + ":" + std::to_string(listener.Port()));
    }
    EXPECT_TRUE(Spooler.Calls().empty()) << "the spooler is never asked";
}

TEST_F(PortKindsTest, NetworkCopiesAFileTheKernelCannotSendThroughTheBuffer)
{
    // sendfile refuses this process's status file (EINVAL): every copy goes through the chunks.
    TCaptureListener listener;
    std::filesystem::create_symlink("/proc/self/status", Folder / "raw0001");
    Kind(4, { { "ip", "127.0.0.1" }, { "port", listener.Port() } }, 2)->Print(Raw, Printer);
    ASSERT_TRUE(listener.WaitForConnections(1));
    const std::string got = listener.Received().back();
    const std::string pid = "\nPid:\t" + std::to_string(::getpid()) + "\n";
    const std::size_t second = got.find("Name:", 1);
    ASSERT_EQ(got.rfind("Name:", 0), 0u) << got;
    ASSERT_NE(second, std::string::npos) << got;
    EXPECT_NE(got.substr(0, second).find(pid), std::string::npos);
    EXPECT_NE(got.substr(second).find(pid), std::string::npos);
}

TEST_F(PortKindsTest, NetworkConnectionFailuresGiveTheirErrno)
{
    int port = 0;
    const int closed = ListenOnLoopback(port);
    ::close(closed); // nobody listens there any more: refused
    WriteData("ABC");
    EXPECT_EQ(PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", port } })),
        "Could not connect to the network printer. Connection Error: 111");
    EXPECT_EQ(PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", 70000 } })),
        "Could not connect to the network printer. Connection Error: 22");
    EXPECT_EQ(PrintError(*Kind(4, { { "dns", "no-such-host.invalid" }, { "port", 9100 } }))
                  .rfind("Could not connect to the network printer. Connection Error: -", 0),
        0u);
}

TEST_F(PortKindsTest, NetworkPeerThatStopsReadingFailsWithinTheSendTimeout)
{
    int port = 0;
    const int listening = ListenOnLoopback(port); // accepts nothing: the kernel queues, then stalls
    TNetworkPrinter::SetSendTimeout(std::chrono::milliseconds(300));
    WriteData(std::string(32 * 1024 * 1024, 'x'));
    const auto start = std::chrono::steady_clock::now();
    const std::string error = PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", port } }));
    const auto took = std::chrono::steady_clock::now() - start;
    TNetworkPrinter::SetSendTimeout(std::chrono::seconds(20));
    ::close(listening);
    EXPECT_EQ(error, "Connection error to printer\".\r\nDetails: 110 - Connection timed out");
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(PortKindsTest, SlowNetworkPrinterEndsAtTheSendDeadlineWhileTheGuiThreadServes)
{
    // A printer that reads 4 KiB a second: each send progresses, only the whole has a bound.
    EnsureGuiApplication();
    int port = 0;
    const int listening = ListenOnLoopback(port);
    std::atomic<bool> stop { false };
    std::thread printer([&] {
        const int peer = ::accept(listening, nullptr, nullptr);
        char buffer[2048];
        while (!stop && ::read(peer, buffer, sizeof buffer) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(peer);
    });
    TNetworkPrinter::SetSendDeadline(std::chrono::milliseconds(1500), 1 << 30);
    WriteData(std::string(8 * 1024 * 1024, 'x'));
    const TGuiGapMeter meter;
    const auto start = std::chrono::steady_clock::now();
    const std::string error = PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", port } }));
    const auto took = std::chrono::steady_clock::now() - start;
    TNetworkPrinter::SetSendDeadline(std::chrono::seconds(60), 65536);
    stop = true;
    printer.join();
    ::close(listening);
    EXPECT_EQ(error,
        "Connection error to printer\".\r\nDetails: the send of 8388608 bytes to 127.0.0.1:" + std::to_string(port)
            + " did not end within 1500 ms");
    EXPECT_GE(took, std::chrono::milliseconds(1450));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_LT(meter.Longest(), std::chrono::milliseconds(50));
    EXPECT_GT(meter.Samples(), 50);
}

TEST_F(PortKindsTest, NetworkPeerThatClosesFailsWithoutSignallingTheProcess)
{
    // The peer takes the connection and closes it at once (a reset: unread bytes are dropped);
    // the send then fails. The default SIGPIPE would end this test program, so the test running
    // on is the check that none reached it; one pending before the print stays pending.
    int port = 0;
    const int listening = ListenOnLoopback(port);
    std::thread peer([&] {
        const int accepted = ::accept(listening, nullptr, nullptr);
        if (accepted < 0)
            return;
        char some[4096];
        (void)::recv(accepted, some, sizeof some, 0);
        ::close(accepted);
    });
    WriteData(std::string(64 * 1024 * 1024, 'x'));
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
    ::raise(SIGPIPE);
    const std::string error = PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", port } }, 2));
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1) << "the earlier SIGPIPE is still pending";
    const timespec none { 0, 0 };
    EXPECT_EQ(::sigtimedwait(&pipe, nullptr, &none), SIGPIPE);
    EXPECT_EQ(::sigtimedwait(&pipe, nullptr, &none), -1) << "only the earlier one";
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    peer.join();
    ::close(listening);
    EXPECT_TRUE(error == "Connection error to printer\".\r\nDetails: 104 - Connection reset by peer"
        || error == "Connection error to printer\".\r\nDetails: 32 - Broken pipe")
        << error;

    // And with SIGPIPE not blocked, as in the program, the process lives on.
    const int again = ListenOnLoopback(port);
    std::thread second([&] {
        const int accepted = ::accept(again, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
    });
    EXPECT_NE(PrintError(*Kind(4, { { "ip", "127.0.0.1" }, { "port", port } })), "");
    second.join();
    ::close(again);
}

// --- parallel port -----------------------------------------------------------------------------

/// A pseudo-terminal pair in raw mode; the slave stands in for a printer port.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios mode {};
        ::tcgetattr(m_slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(m_slave, TCSANOW, &mode);
        m_name = name;
    }
    ~PseudoTerminal()
    {
        ::close(m_slave);
        ::close(m_master);
    }
    const std::string& SlaveName() const { return m_name; }
    int Slave() const { return m_slave; }
    /// Waits up to a second for bytes on the master without taking them.
    bool WaitReadable() const
    {
        pollfd p { m_master, POLLIN, 0 };
        return ::poll(&p, 1, 1000) > 0;
    }
    /// Reads from the master until count bytes came or nothing comes for a second.
    std::string Read(std::size_t count)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            pollfd p { m_master, POLLIN, 0 };
            if (::poll(&p, 1, 1000) <= 0)
                break;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int m_master = -1, m_slave = -1;
    std::string m_name;
};

/// Names a device as the test's port device while it lives.
class ScopedTestDevice {
public:
    explicit ScopedTestDevice(const std::string& path) { ::setenv(kTestPortDeviceVariable, path.c_str(), 1); }
    ~ScopedTestDevice() { ::unsetenv(kTestPortDeviceVariable); }
};

TEST_F(PortKindsTest, ParallelWritesEveryCopyToThePort)
{
    PseudoTerminal terminal;
    ScopedTestDevice allowed(terminal.SlaveName());
    std::string data(2500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 256);
    WriteData(data);
    auto kind = Kind(2, { { "port", terminal.SlaveName() } }, 2);
    std::string received;
    std::thread reader([&] { received = terminal.Read(2 * data.size()); });
    kind->Print(Raw, Printer);
    reader.join();
    EXPECT_TRUE(received == data + data) << received.size();
    EXPECT_EQ(kind->Name(), terminal.SlaveName());
}

TEST_F(PortKindsTest, ParallelRefusesWhatIsNotAParallelPort)
{
    PseudoTerminal terminal;
    WriteData("ABC");
    const std::string regular = Folder / "raw0001";
    for (const std::string& port : { terminal.SlaveName(), regular, std::string("/dev/null"),
             std::string("/dev/no-such-lp"), std::string("LPT99"), std::string("LPT0"), std::string("printer") }) {
        EXPECT_EQ(PrintError(*Kind(2, { { "port", port } })), "Could not print to port \"" + port + "\"") << port;
    }
    ScopedTestDevice allowed(terminal.SlaveName());
    EXPECT_EQ(PrintError(*Kind(2, { { "port", regular } })), "Could not print to port \"" + regular + "\"")
        << "a file is never a port";
    EXPECT_EQ(ParallelPortPath("lpt1"), "/dev/lp0");
    EXPECT_EQ(ParallelPortPath("LPT12"), "/dev/lp11");
}

// --- serial port -------------------------------------------------------------------------------

/// What was asked of the pseudo-terminal g_watched names, before the driver changed it: a
/// pseudo-terminal keeps rate, stop bits, flow control and PARODD / CMSPAR as set, but always
/// reports 8 data bits without PARENB (and Qt sets each setting on what it reads back), so those
/// two are looked for in the line modes that reached tcsetattr.
std::mutex g_askedLock;
dev_t g_watched = 0;
std::vector<termios> g_asked;

} // namespace

extern "C" int tcsetattr(int fd, int action, const termios* mode)
{
    using Real = int (*)(int, int, const termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    struct stat st { };
    if (mode && ::fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(g_askedLock);
        if (g_watched != 0 && st.st_rdev == g_watched)
            g_asked.push_back(*mode);
    }
    return real(fd, action, mode);
}

namespace {

void WatchTerminal(int fd)
{
    struct stat st { };
    ::fstat(fd, &st);
    std::lock_guard<std::mutex> lock(g_askedLock);
    g_watched = st.st_rdev;
    g_asked.clear();
}

/// Whether some line mode asked for had the bits of mask set as in bits.
bool WasAsked(tcflag_t mask, tcflag_t bits)
{
    std::lock_guard<std::mutex> lock(g_askedLock);
    return std::any_of(g_asked.begin(), g_asked.end(), [&](const termios& m) { return (m.c_cflag & mask) == bits; });
}

/// The kernel's termios2 (glibc's termios.h has no such type): the line's rate as a number.
struct termios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

class SerialKindTest : public PortKindsTest {
protected:
    void SetUp() override
    {
        PortKindsTest::SetUp();
        EnsureGuiApplication();
        TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(20), std::chrono::milliseconds(400));
    }
    void TearDown() override
    {
        TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(250), std::chrono::seconds(180));
    }

    static Json Line(
        const std::string& port, int baud = 9600, int dataBits = 0, int flow = 0, int parity = 0, int stop = 0)
    {
        return { { "port", port }, { "baud_rate", baud }, { "data_bits", dataBits }, { "flow_control", flow },
            { "parity", parity }, { "stop_bits", stop } };
    }
};

TEST_F(SerialKindTest, WritesEveryCopyWithTheLineSettingsApplied)
{
    struct Case {
        Json line; // baud, data bits, flow, parity, stop bits
        speed_t baud;
        tcflag_t size;
        tcflag_t parity; // PARENB | PARODD | CMSPAR as set
        bool twoStops, rtsCts, xonXoff;
    };
    const Case cases[] = {
        { { 9600, 0, 0, 0, 0 }, 9600, CS8, 0, false, false, false },
        { { 115200, 1, 1, 1, 2 }, 115200, CS7, PARENB | PARODD, true, false, true },
        { { 1200, 2, 2, 2, 0 }, 1200, CS6, PARENB, false, true, false },
        { { 31250, 3, 3, 3, 2 }, 31250, CS5, PARENB | PARODD | CMSPAR, true, false,
            false }, // a rate without a B constant
        { { 57600, 0, 0, 4, 0 }, 57600, CS8, PARENB | CMSPAR, false, false, false },
    };
    // More than the terminal buffers: the port is still open when the reader looks at the line.
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) % 256);
    WriteData(data);
    for (const Case& c : cases) {
        PseudoTerminal terminal;
        ScopedTestDevice allowed(terminal.SlaveName());
        const Json& l = c.line;
        auto kind = Kind(3, Line(terminal.SlaveName(), l[0], l[1], l[2], l[3], l[4]), 2);
        WatchTerminal(terminal.Slave());
        std::string received;
        termios mode {};
        bool askedSize = false, askedParity = false;
        termios2 rate {};
        std::thread reader([&] {
            if (!terminal.WaitReadable())
                return;
            ::tcgetattr(terminal.Slave(), &mode);
            ::ioctl(terminal.Slave(), TCGETS2, &rate);
            askedSize = WasAsked(CSIZE, c.size);
            askedParity = WasAsked(PARENB | PARODD | CMSPAR, c.parity);
            received = terminal.Read(2 * data.size());
        });
        kind->Print(Raw, Printer);
        reader.join();
        EXPECT_TRUE(received == data + data) << l.dump() << ": " << received.size() << " bytes";
        EXPECT_EQ(rate.c_ospeed, c.baud) << l.dump();
        EXPECT_TRUE(askedSize) << l.dump();
        EXPECT_TRUE(askedParity) << l.dump();
        EXPECT_EQ(mode.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR)) << l.dump();
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.twoStops) << l.dump();
        EXPECT_EQ((mode.c_cflag & CRTSCTS) != 0, c.rtsCts) << l.dump();
        EXPECT_EQ((mode.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonXoff) << l.dump();
        EXPECT_EQ(kind->Name(), terminal.SlaveName());
    }
}

TEST_F(SerialKindTest, EveryByteLeavesBeforeThePortCloses)
{
    PseudoTerminal terminal;
    ScopedTestDevice allowed(terminal.SlaveName());
    WriteData(std::string(3000, 'q'));
    auto kind = Kind(3, Line(terminal.SlaveName()), 3);
    // Nobody reads until Print is back (the terminal holds that much): the port's close must
    // have lost nothing of what was written.
    kind->Print(Raw, Printer);
    EXPECT_EQ(terminal.Read(9000), std::string(9000, 'q'));
}

TEST_F(SerialKindTest, RefusesWhatIsNotASerialPort)
{
    PseudoTerminal terminal; // another program's terminal, as long as the test switch is unset
    termios before {};
    ::tcgetattr(terminal.Slave(), &before);
    WriteData("ABC");
    const std::string regular = Folder / "raw0001";
    for (const std::string& port :
        { terminal.SlaveName(), regular, std::string("/dev/null"), std::string("/dev/tty") }) {
        EXPECT_EQ(PrintError(*Kind(3, Line(port, 1200))), "Could not open port " + port + ". Not a serial port")
            << port;
    }
    termios after {};
    ::tcgetattr(terminal.Slave(), &after);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "the refused terminal's line is untouched";
    EXPECT_EQ(terminal.Read(1), "");
}

TEST_F(SerialKindTest, OpenIsRetriedWhileTheGuiThreadGoesOn)
{
    PseudoTerminal terminal;
    ScopedTestDevice allowed(terminal.SlaveName());
    WriteData("LATE");
    const std::string late = Folder / "late-port";
    // The port appears only after a timer of the GUI thread has run: the wait must serve it.
    TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(20), std::chrono::seconds(5));
    QTimer::singleShot(150, [&] { std::filesystem::create_symlink(terminal.SlaveName(), late); });
    std::string received;
    std::thread reader([&] { received = terminal.Read(4); });
    const auto start = std::chrono::steady_clock::now();
    auto kind = Kind(3, Line(late));
    kind->Print(Raw, Printer);
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    EXPECT_EQ(received, "LATE");
    EXPECT_GE(took, std::chrono::milliseconds(140));
    EXPECT_LT(took, std::chrono::seconds(2));

    // A port that never appears fails at the limit.
    TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(20), std::chrono::milliseconds(300));
    const std::string missing = Folder / "no-port";
    const auto failStart = std::chrono::steady_clock::now();
    EXPECT_EQ(PrintError(*Kind(3, Line(missing))), "Could not open port " + missing + ". Timeout");
    const auto failTook = std::chrono::steady_clock::now() - failStart;
    EXPECT_GE(failTook, std::chrono::milliseconds(300));
    EXPECT_LT(failTook, std::chrono::seconds(2));
}

} // namespace

namespace {

TEST_F(SerialKindTest, MessagesQueuedBehindTheJobAreServedDuringItsRetries)
{
    // The job runs in a queued event, as a page's message does; another page's message that was
    // queued behind it before it began must run during its retries, not once they end.
    WriteData("QUEUED");
    TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(20), std::chrono::seconds(1));
    const std::string missing = Folder / "no-port";
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point otherRan {};
    std::string error;
    QEventLoop outer;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            error = PrintError(*Kind(3, Line(missing)));
            outer.quit();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { otherRan = std::chrono::steady_clock::now(); }, Qt::QueuedConnection);
    outer.exec();
    EXPECT_EQ(error, "Could not open port " + missing + ". Timeout");
    EXPECT_LT(otherRan - start, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(otherRan - start).count() << " ms";
}

TEST_F(SerialKindTest, AnOpenThatSucceedsInsideAnotherJobsRetriesIsKept)
{
    // Job A waits for a port that appears at 150 ms; job B, for a port that never appears,
    // starts its retries at 50 ms inside A's wait. A's open succeeds inside B's loop and A goes
    // on once B's wait has returned.
    PseudoTerminal terminal;
    ScopedTestDevice allowed(terminal.SlaveName());
    WriteData("JOB A");
    const std::string late = Folder / "late-port";
    const std::string missing = Folder / "no-port";
    TSerialPrinter::SetOpenTiming(std::chrono::milliseconds(20), std::chrono::milliseconds(700));
    QTimer::singleShot(150, [&] { std::filesystem::create_symlink(terminal.SlaveName(), late); });
    std::string innerError;
    std::chrono::steady_clock::time_point innerEnd;
    QTimer::singleShot(50, [&] {
        innerError = PrintError(*Kind(3, Line(missing)));
        innerEnd = std::chrono::steady_clock::now();
    });
    std::string received;
    std::thread reader([&] { received = terminal.Read(5); });
    const auto start = std::chrono::steady_clock::now();
    const std::string outerError = PrintError(*Kind(3, Line(late)));
    const auto outerEnd = std::chrono::steady_clock::now();
    reader.join();
    EXPECT_EQ(outerError, "");
    EXPECT_EQ(received, "JOB A");
    EXPECT_EQ(innerError, "Could not open port " + missing + ". Timeout");
    EXPECT_GE(innerEnd - start, std::chrono::milliseconds(700));
    EXPECT_LT(outerEnd - innerEnd, std::chrono::milliseconds(500)) << "A goes on as soon as B has returned";
    std::cout << "[ figure ] the open that succeeded at 150 ms returned after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(outerEnd - start).count()
              << " ms, behind the inner wait\n";
}

} // namespace

namespace {

TEST_F(SerialKindTest, PortsThatHoldOffFailAtTheWriteDeadline)
{
    // Nobody reads the terminal: its buffer fills and the port holds the rest off. The parallel
    // port gets the floor of 400 ms; 256 KiB at half of 4,000,000 baud get one second.
    struct Case {
        int type;
        const char* error; // after "<port>"
        std::chrono::milliseconds least;
    } cases[] = {
        { 2, "\". Timeout", std::chrono::milliseconds(390) },
        { 3, ". Timeout", std::chrono::milliseconds(990) },
    };
    WriteData(std::string(256 * 1024, 'h'));
    SetPortWriteDeadline(std::chrono::milliseconds(400), 1 << 30);
    for (const Case& c : cases) {
        PseudoTerminal terminal;
        ScopedTestDevice allowed(terminal.SlaveName());
        const Json description
            = c.type == 2 ? Json { { "port", terminal.SlaveName() } } : Line(terminal.SlaveName(), 4000000);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = PrintError(*Kind(c.type, description));
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string prefix = c.type == 2 ? "Could not print to port \"" : "Could not write to port ";
        EXPECT_EQ(error, prefix + terminal.SlaveName() + c.error) << c.type;
        EXPECT_GE(took, c.least) << c.type;
        EXPECT_LT(took, c.least + std::chrono::milliseconds(1000)) << c.type;
    }
    SetPortWriteDeadline(std::chrono::seconds(60), 16384);
}

} // namespace
