// The kinds that bypass the spooler, against real endpoints: a network printer as a loopback
// listener (copies on one connection, big files, refused and stalled peers) and a parallel port
// as the test's own pseudo-terminal (bytes arrive; files, missing devices and terminals that are
// not the test's are refused).

#include "CaptureListener.h"
#include "LoopbackSocket.h"
#include "TempFolder.h"
#include "core/PortDevices.h"
#include "printing/ClientPrintPrinterParser.h"
#include "printing/DeviceOutput.h"
#include "printing/FileRAW.h"
#include "printing/OSPrinters.h"
#include "platform/fake/FakeSpoolApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

// Prints one job file through the kinds that write to a socket or device themselves, and compares
// the bytes at the far end, or the error text, with what was expected. The fixture's Raw describes
// the file but SetUp does not create it, so a test calls WriteData first, builds a parser with
// Kind, and then prints directly or through PrintError. The printer argument sits on a fake
// spooler whose call list shows whether a job went that way.
class PortKindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Raw.Folder = Folder.Path();
        Raw.FileName = "raw0001";
        Raw.Copies = 1;
    }
    // The temporary stream closes at the end of the statement, so the data is written out before
    // Print opens the file; truncating lets one test print several contents in turn.
    void WriteData(const std::string& data) { std::ofstream(Folder / "raw0001", std::ios::binary | std::ios::trunc) << data; }
    std::unique_ptr<TClientPrintPrinterParser> Kind(int type, const Json& description, int copies = 1)
    {
        auto kind = CreatePrinterParser(type, description);
        kind->Copies = copies;
        return kind;
    }
    // An empty string means that Print returned normally, so comparing with an expected message
    // also catches a print that should have failed but did not.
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
    TSpoolerPrinter Printer{Spooler};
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
    // The third case gives both an address and a name that cannot resolve, so it passes only if
    // the address wins; its empty data must still open a connection.
    const Case cases[] = {
        {"ABC", 2, {{"ip", "127.0.0.1"}, {"port", listener.Port()}}},
        {"DNS", 1, {{"dns", "localhost"}, {"port", listener.Port()}}},
        {"", 2, {{"ip", "127.0.0.1"}, {"dns", "ignored.invalid"}, {"port", listener.Port()}}},
        {big, 2, {{"ip", "127.0.0.1"}, {"port", listener.Port()}}},
    };
    std::size_t connections = 0;
    for (const Case& c : cases) {
        WriteData(c.data);
        auto kind = Kind(4, c.description, c.copies);
        kind->Print(Raw, Printer);
        ASSERT_TRUE(listener.WaitForConnections(++connections));
        // The copies must arrive joined in the newest entry: ABC with 2 copies is ABCABC, while a
        // connection per copy would leave just ABC there.
        std::string expected;
        for (int i = 0; i < c.copies; ++i)
            expected += c.data;
        EXPECT_TRUE(listener.Received().back() == expected) << c.description.dump();
        EXPECT_EQ(kind->Name(), c.description.value("ip", std::string("localhost")) + ":" + std::to_string(listener.Port()));
    }
    EXPECT_TRUE(Spooler.Calls().empty()) << "the spooler is never asked";
}

TEST_F(PortKindsTest, NetworkConnectionFailuresGiveTheirErrno)
{
    int port = 0;
    const int closed = ListenOnLoopback(port);
    ::close(closed);  // nobody listens there any more: refused
    WriteData("ABC");
    EXPECT_EQ(PrintError(*Kind(4, {{"ip", "127.0.0.1"}, {"port", port}})),
              "Could not connect to the network printer. Connection Error: 111");
    // 70000 does not fit a 16-bit port and has to be refused as EINVAL (22), not cut down to 4464.
    EXPECT_EQ(PrintError(*Kind(4, {{"ip", "127.0.0.1"}, {"port", 70000}})),
              "Could not connect to the network printer. Connection Error: 22");
    // Resolver failures carry getaddrinfo's codes, which are negative in glibc; just the prefix is
    // compared because the code depends on how the lookup fails.
    EXPECT_EQ(PrintError(*Kind(4, {{"dns", "no-such-host.invalid"}, {"port", 9100}})).rfind(
                  "Could not connect to the network printer. Connection Error: -", 0),
              0u);
}

TEST_F(PortKindsTest, NetworkPeerThatStopsReadingFailsWithinTheSendTimeout)
{
    int port = 0;
    const int listening = ListenOnLoopback(port);  // accepts nothing: the kernel queues, then stalls
    // The time-out is static and outlives the test, so 20 seconds are set again below; PrintError
    // catches the exception, which lets that line run.
    TNetworkPrinter::SetSendTimeout(std::chrono::milliseconds(300));
    // Far more than the socket buffers take, so the send has to stall instead of ending in the
    // kernel's queue.
    WriteData(std::string(32 * 1024 * 1024, 'x'));
    const auto start = std::chrono::steady_clock::now();
    const std::string error = PrintError(*Kind(4, {{"ip", "127.0.0.1"}, {"port", port}}));
    const auto took = std::chrono::steady_clock::now() - start;
    TNetworkPrinter::SetSendTimeout(std::chrono::seconds(20));
    ::close(listening);
    EXPECT_EQ(error, "Connection error to printer\".\r\nDetails: 110 - Connection timed out");
    EXPECT_LT(took, std::chrono::seconds(5));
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
        // Without raw mode the terminal would turn a newline into CR LF on its way to the master,
        // and the byte comparison would fail.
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
    /// Reads from the master until count bytes came or nothing comes for a second.
    std::string Read(std::size_t count)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            pollfd p{m_master, POLLIN, 0};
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
    // Nine full runs of 0 to 255 and then 0 to 195, so NUL, newline and flow-control bytes are all
    // covered.
    std::string data(2500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 256);
    WriteData(data);
    auto kind = Kind(2, {{"port", terminal.SlaveName()}}, 2);
    std::string received;
    // Reads while Print writes: 5000 bytes can be more than the terminal buffers, and without a
    // reader the write could block for good.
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
    // No test device is named yet, so even the real terminal is refused; LPT numbers start at 1,
    // which rules out LPT0.
    for (const std::string& port : {terminal.SlaveName(), regular, std::string("/dev/null"), std::string("/dev/no-such-lp"),
                                    std::string("LPT99"), std::string("LPT0"), std::string("printer")}) {
        EXPECT_EQ(PrintError(*Kind(2, {{"port", port}})), "Could not print to port \"" + port + "\"") << port;
    }
    ScopedTestDevice allowed(terminal.SlaveName());
    EXPECT_EQ(PrintError(*Kind(2, {{"port", regular}})), "Could not print to port \"" + regular + "\"")
        << "a file is never a port";
    // The name is matched without regard to case and the number drops by one: LPT12 is /dev/lp11.
    EXPECT_EQ(ParallelPortPath("lpt1"), "/dev/lp0");
    EXPECT_EQ(ParallelPortPath("LPT12"), "/dev/lp11");
}

} // namespace
