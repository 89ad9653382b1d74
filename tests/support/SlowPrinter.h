#pragma once

#include "LoopbackSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pb::test {

/// A network printer on 127.0.0.1 (a free port) that takes its data slowly: it accepts one
/// connection with a receive buffer of 4 KiB and reads bytesPerSecond a second from it, in
/// slices every 250 ms, until the sender ends the connection. Its own thread; the destructor
/// stops it.
class TSlowPrinter {
public:
    explicit TSlowPrinter(int bytesPerSecond)
        : m_slice(std::max(1, bytesPerSecond / 4))
    {
        m_listener = ListenOnLoopback(m_port, 1);
        const int small = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        m_thread = std::thread([this] { Run(); });
    }
    ~TSlowPrinter()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    TSlowPrinter(const TSlowPrinter&) = delete;
    TSlowPrinter& operator=(const TSlowPrinter&) = delete;

    int Port() const { return m_port; }
    /// The bytes read so far.
    uint64_t Received() const { return m_received; }

private:
    void Run()
    {
        int connection = -1;
        while (!m_stop && connection < 0) {
            pollfd listening { m_listener, POLLIN, 0 };
            if (::poll(&listening, 1, 50) == 1)
                connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::vector<char> buffer(static_cast<std::size_t>(m_slice));
        auto next = std::chrono::steady_clock::now();
        while (!m_stop && connection >= 0) {
            // Whole slices only, each from what has come by then.
            std::size_t got = 0;
            while (got < buffer.size() && !m_stop) {
                pollfd readable { connection, POLLIN, 0 };
                if (::poll(&readable, 1, 50) != 1)
                    continue;
                const ssize_t n = ::read(connection, buffer.data() + got, buffer.size() - got);
                if (n <= 0) {
                    ::close(connection);
                    return;
                }
                got += static_cast<std::size_t>(n);
                m_received += static_cast<uint64_t>(n);
            }
            // Never faster than the rate, also after a slice that waited for its bytes.
            next = std::max(next + std::chrono::milliseconds(250), std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
        if (connection >= 0)
            ::close(connection);
    }

    const int m_slice;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_received { 0 };
    std::thread m_thread;
};

} // namespace pb::test
