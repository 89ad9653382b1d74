#include "app/DisplayProbe.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

TEST(DisplayProbe, XDisplayValuesGiveTheServersAddress)
{
    struct Case {
        const char* display;
        bool valid, tcp;
        std::string where; ///< socket path, or host:port
    };
    const Case cases[] = {
        { ":0", true, false, "/tmp/.X11-unix/X0" },
        { ":12.1", true, false, "/tmp/.X11-unix/X12" },
        { "unix:3", true, false, "/tmp/.X11-unix/X3" },
        { "localhost:10.0", true, true, "localhost:6010" },
        { "192.0.2.7:1", true, true, "192.0.2.7:6001" },
        { "", false, false, "" },
        { "nocolon", false, false, "" },
        { ":", false, false, "" },
        { ":x1", false, false, "" },
        { "host:99999", false, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const TXServerAddress a = ParseXDisplay(c.display);
        EXPECT_EQ(a.Valid(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(a.tcp, c.tcp);
        EXPECT_EQ(a.tcp ? a.host + ":" + std::to_string(a.port) : a.socketPath, c.where);
    }
}

/// A listening Unix socket at path (abstract: the name after a NUL byte); closed at destruction.
class UnixListener {
public:
    UnixListener(const std::string& path, bool abstract)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~UnixListener() { ::close(m_fd); }
    bool Ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

/// A socket on 127.0.0.1 at the first free port of 6000 + n, n from first on, listening or (so
/// that nobody else can listen there) only bound; its n.
class XTcpListener {
public:
    XTcpListener(int first, bool listening)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (m_number = first; m_number < 1000; ++m_number) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(6000 + m_number));
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && (!listening || ::listen(m_fd, 4) == 0))
                return;
        }
        m_number = -1;
    }
    ~XTcpListener() { ::close(m_fd); }
    int Number() const { return m_number; }

private:
    int m_fd = -1;
    int m_number = -1;
};

TEST(DisplayProbe, OnlyADisplayThatAcceptsCountsAsThere)
{
    TempFolder runtime;
    // A display number of this process's own, which no X server of the machine has.
    const std::string n = std::to_string(7000 + ::getpid() % 1000);
    const UnixListener abstractX("/tmp/.X11-unix/X" + n, true);
    const UnixListener wayland(runtime / "wayland-test", false);
    const XTcpListener tcpX(100, true);
    const XTcpListener closedX(tcpX.Number() + 1, false);
    ASSERT_TRUE(abstractX.Ok() && wayland.Ok());
    ASSERT_GE(tcpX.Number(), 0);
    ASSERT_GE(closedX.Number(), 0);
    const std::string unusedX = std::to_string(7000 + (::getpid() + 1) % 1000);

    struct Case {
        const char* name;
        std::string display, waylandDisplay, runtimeDir;
        bool answers;
    };
    const Case cases[] = {
        { "nothing set", "", "", runtime.Path(), false },
        { "an X server on its abstract socket", ":" + n + ".0", "", runtime.Path(), true },
        { "an X display nobody serves", ":" + unusedX, "", runtime.Path(), false },
        { "an X server over TCP", "127.0.0.1:" + std::to_string(tcpX.Number()), "", runtime.Path(), true },
        { "a TCP display nobody serves", "127.0.0.1:" + std::to_string(closedX.Number()), "", runtime.Path(), false },
        { "Wayland in the runtime folder", "", "wayland-test", runtime.Path(), true },
        { "Wayland by absolute path", "", runtime / "wayland-test", "", true },
        { "Wayland name without a runtime folder", "", "wayland-test", "", false },
        { "a Wayland socket that is not there, with an X server", ":" + n, "wayland-gone", runtime.Path(), true },
        { "neither answers", ":" + unusedX, "wayland-gone", runtime.Path(), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayAnswers(c.display, c.waylandDisplay, c.runtimeDir), c.answers) << c.name;
}

} // namespace
