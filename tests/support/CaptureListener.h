#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pb::test {

/// A loopback TCP server on a free port that stands in for a network printer: it takes one
/// connection at a time, reads it to its end and keeps the bytes of each connection (one print
/// job each), with when its first byte came and when it ended. Thread-safe.
class TCaptureListener {
public:
    using Clock = std::chrono::steady_clock;
    /// One connection: when its first byte arrived (its end when it sent none), when it ended,
    /// and how many bytes it sent.
    struct TConnectionTimes {
        Clock::time_point firstByte, end;
        std::size_t bytes = 0;
    };

    /// keepBytes false counts the bytes without keeping them (Received() then holds empty texts),
    /// for jobs larger than a test wants in memory.
    explicit TCaptureListener(bool keepBytes = true);
    ~TCaptureListener();
    TCaptureListener(const TCaptureListener&) = delete;
    TCaptureListener& operator=(const TCaptureListener&) = delete;

    int Port() const { return m_port; }
    /// The bytes of every connection that has ended, oldest first.
    std::vector<std::string> Received() const;
    /// The times of every connection that has ended, oldest first.
    std::vector<TConnectionTimes> Times() const;
    /// Waits until count connections have ended; false on time-out.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void Run();

    const bool m_keepBytes;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_received;
    std::vector<TConnectionTimes> m_times;
    std::thread m_thread;
};

} // namespace pb::test
