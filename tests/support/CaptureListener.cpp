/*
 * Accepts one connection at a time on a background thread, gathers its bytes and times in locals,
 * and publishes them under m_lock once it has ended. Readers on other threads therefore see
 * finished connections only, as copies. Destruction sets m_stop, which both polling loops check,
 * and then joins the thread.
 */
#include "CaptureListener.h"

#include "LoopbackSocket.h"

#include <poll.h>
#include <unistd.h>

namespace pb::test {

TCaptureListener::TCaptureListener(bool keepBytes)
    : m_keepBytes(keepBytes)
{
    m_socket = ListenOnLoopback(m_port, 8);
    m_thread = std::thread([this] { Run(); });
}

TCaptureListener::~TCaptureListener()
{
    m_stop = true;
    // Joined before the close, so that Run() never polls or accepts on a closed descriptor. The 50
    // ms polls bound how long an idle thread takes to notice m_stop.
    m_thread.join();
    ::close(m_socket);
}

void TCaptureListener::Run()
{
    while (!m_stop) {
        pollfd listening { m_socket, POLLIN, 0 };
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string bytes;
        TConnectionTimes times;
        char buffer[65536];
        while (!m_stop) {
            pollfd reading { client, POLLIN, 0 };
            if (::poll(&reading, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (times.bytes == 0)
                times.firstByte = Clock::now();
            times.bytes += static_cast<std::size_t>(n);
            if (m_keepBytes)
                bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        times.end = Clock::now();
        // A connection without data still gets an entry, with firstByte equal to end.
        if (times.bytes == 0)
            times.firstByte = times.end;
        std::lock_guard lock(m_lock);
        // Both lists grow under one lock, so index i names the same connection in each. With
        // m_keepBytes false an empty string is pushed, which keeps the count that
        // WaitForConnections tests right.
        m_received.push_back(std::move(bytes));
        m_times.push_back(times);
        m_changed.notify_all();
    }
}

std::vector<std::string> TCaptureListener::Received() const
{
    std::lock_guard lock(m_lock);
    return m_received;
}

std::vector<TCaptureListener::TConnectionTimes> TCaptureListener::Times() const
{
    std::lock_guard lock(m_lock);
    return m_times;
}

bool TCaptureListener::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

} // namespace pb::test
