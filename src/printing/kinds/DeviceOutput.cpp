#include "printing/kinds/DeviceOutput.h"

#include "sessions/PortDevices.h"

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

/// One non-blocking connect to address, waiting until deadline; 0 or errno.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& fd)
{
    fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        while (error == EINPROGRESS || error == EINTR) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd p { fd, POLLOUT, 0 };
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0) {
                error = errno;
                break;
            }
            if (ready == 0) {
                error = ETIMEDOUT;
                break;
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            break;
        }
    }
    if (error != 0) {
        ::close(fd);
        fd = -1;
    }
    return error;
}

/// Keeps the SIGPIPE of a write to a closed socket from the process while it lives: sendfile has
/// no MSG_NOSIGNAL. The signal is blocked for this thread and, when a write raised it, taken from
/// the thread's pending signals before the old mask returns; one that was pending before stays.
class TSigPipeBlock {
public:
    TSigPipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~TSigPipeBlock()
    {
        if (!m_blocked)
            return;
        if (!m_wasPending) {
            const timespec none { 0, 0 };
            while (::sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) { }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_blocked = false;
};

/// The addresses of host and service, waiting for the resolver until deadline: the look-up runs
/// on a thread of its own, which is left to end by itself (and free what it found) when the time
/// runs out first. 0 and found (for freeaddrinfo), EAI_AGAIN when the time ran out, or the
/// resolver's code.
int ResolveBefore(const std::string& host, const std::string& service, Clock::time_point deadline, addrinfo*& found)
{
    struct TLookup {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;
        int result = EAI_AGAIN;
        int error = 0;
        addrinfo* found = nullptr;
    };
    const auto lookup = std::make_shared<TLookup>();
    std::thread([lookup, host, service] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        const int error = errno;
        const std::lock_guard<std::mutex> hold(lookup->lock);
        if (lookup->abandoned) {
            if (code == 0)
                ::freeaddrinfo(result);
            return;
        }
        lookup->done = true;
        lookup->result = code;
        lookup->error = error;
        lookup->found = result;
        lookup->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(lookup->lock);
    if (!lookup->ended.wait_until(hold, deadline, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        return EAI_AGAIN;
    }
    found = lookup->found;
    if (lookup->result == EAI_SYSTEM)
        errno = lookup->error;
    return lookup->result;
}

} // namespace

int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
    std::chrono::milliseconds sendTimeout, int& fd)
{
    fd = -1;
    if (port < 1 || port > 65535)
        return EINVAL;
    // The look-up counts against the same limit as the connects.
    const Clock::time_point deadline = Clock::now() + timeout;
    addrinfo* found = nullptr;
    const int resolved = ResolveBefore(host, std::to_string(port), deadline, found);
    if (resolved != 0)
        return resolved == EAI_SYSTEM ? errno : resolved;
    int error = ETIMEDOUT;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        error = ConnectOne(*a, deadline, fd);
        if (error == 0 || error == ETIMEDOUT)
            break;
    }
    ::freeaddrinfo(found);
    if (error != 0)
        return error;
    // Blocking from here on, with a bound on how long one send may make no progress.
    const int flags = ::fcntl(fd, F_GETFL);
    timeval limit {};
    limit.tv_sec = static_cast<time_t>(sendTimeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((sendTimeout.count() % 1000) * 1000);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        error = errno;
        ::close(fd);
        fd = -1;
    }
    return error;
}

int SendAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int SendFileAll(int socket, int fd, uint64_t& sent)
{
    sent = 0;
    const TSigPipeBlock block;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::sendfile(socket, fd, &offset, 1 << 30);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
        if (n == 0)
            return 0; // the end of the file
        sent += static_cast<uint64_t>(n);
    }
}

std::string ParallelPortPath(const std::string& portName)
{
    if (portName.size() > 3 && std::toupper(static_cast<unsigned char>(portName[0])) == 'L'
        && std::toupper(static_cast<unsigned char>(portName[1])) == 'P'
        && std::toupper(static_cast<unsigned char>(portName[2])) == 'T') {
        long number = 0;
        for (std::size_t i = 3; i < portName.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(portName[i])) || number > 9999)
                return {};
            number = number * 10 + (portName[i] - '0');
        }
        return number >= 1 ? "/dev/lp" + std::to_string(number - 1) : std::string();
    }
    if (portName.rfind("/dev/", 0) == 0)
        return portName;
    return {};
}

int OpenParallelPort(const std::string& portName)
{
    const std::string path = ParallelPortPath(portName);
    if (path.empty())
        return -1;
    // Checked before the open (opening some devices already acts on them) and again on the
    // descriptor, which is what is written to.
    struct stat named { };
    if (::stat(path.c_str(), &named) != 0 || !S_ISCHR(named.st_mode) || !IsParallelPortDevice(named.st_rdev))
        return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened { };
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev
        || !IsParallelPortDevice(opened.st_rdev)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int WriteAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    // Non-blocking, so that a device that holds off is waited for with poll until the deadline.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0))
        return errno;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return ETIMEDOUT;
            pollfd p { fd, POLLOUT, 0 };
            if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR)
                return errno;
            continue;
        }
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace pb
