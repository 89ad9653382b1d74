/*
 * Finds out whether a display can be reached by connecting to its socket and closing it again,
 * without using the GUI toolkit. DisplayAnswers tries the Wayland socket first and then the X
 * address that ParseXDisplay derives. UseOffscreenWithoutDisplay turns a negative result into an
 * environment variable, which the toolkit reads when the application is created, so it has to run
 * before that.
 */
#include "app/DisplayProbe.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pb {

namespace {

// Milliseconds for one address; the name lookup is not included.
constexpr int kTcpWaitMs = 1000;

/// Whether something accepts on the Unix socket path (abstract: the name after a NUL byte).
bool UnixSocketAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // The name must fit together with its NUL byte, leading or trailing.
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is delimited by this length alone, so a trailing NUL must not be counted; a
    // file path counts its own. For "/tmp/.X11-unix/X0" (17 characters) both come to 18 bytes
    // after the offset.
    const socklen_t length
        = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    const bool answered = ::connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(s);
    return answered;
}

bool TcpAnswers(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0)
            continue;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd p { s, POLLOUT, 0 };
            int error = 0;
            socklen_t size = sizeof error;
            // A socket also becomes writable when its connection fails, so SO_ERROR tells the two
            // apart; a timeout makes poll return 0.
            answered = ::poll(&p, 1, kTcpWaitMs) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                && error == 0;
        }
        ::close(s);
    }
    ::freeaddrinfo(found);
    return answered;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

TXServerAddress ParseXDisplay(const std::string& display)
{
    TXServerAddress address;
    // The last colon separates the number, so a host may contain colons itself: "::1:0" gives host
    // "::1" and number 0.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return address;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    // At most five digits keep std::stoi within int.
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
        return address;
    const int n = std::stoi(number);
    if (host.empty() || host == "unix") {
        address.socketPath = "/tmp/.X11-unix/X" + number;
    } else if (6000 + n <= 65535) {
        address.tcp = true;
        address.host = host;
        address.port = 6000 + n;
    }
    return address;
}

bool DisplayAnswers(const std::string& display, const std::string& waylandDisplay, const std::string& runtimeDir)
{
    if (!waylandDisplay.empty()) {
        // A relative name without a runtime directory gives an empty path, which UnixSocketAnswers
        // refuses.
        const std::string path = waylandDisplay.front() == '/'
            ? waylandDisplay
            : (runtimeDir.empty() ? "" : runtimeDir + "/" + waylandDisplay);
        if (UnixSocketAnswers(path, false))
            return true;
    }
    if (display.empty())
        return false;
    const TXServerAddress x = ParseXDisplay(display);
    if (!x.Valid())
        return false;
    if (x.tcp)
        return TcpAnswers(x.host, x.port);
    return UnixSocketAnswers(x.socketPath, true) || UnixSocketAnswers(x.socketPath, false);
}

void UseOffscreenWithoutDisplay()
{
    if (!Environment("QT_QPA_PLATFORM").empty())
        return;
    // The last argument of setenv overwrites, which is needed when the variable is set but empty.
    if (!DisplayAnswers(Environment("DISPLAY"), Environment("WAYLAND_DISPLAY"), Environment("XDG_RUNTIME_DIR")))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool NobodySeesTheScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace pb
