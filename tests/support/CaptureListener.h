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
/// job each). Thread-safe.
class TCaptureListener {
public:
    TCaptureListener();
    ~TCaptureListener();
    TCaptureListener(const TCaptureListener&) = delete;
    TCaptureListener& operator=(const TCaptureListener&) = delete;

    int Port() const { return m_port; }
    /// The bytes of every connection that has ended, oldest first.
    std::vector<std::string> Received() const;
    /// Waits until count connections have ended; false on time-out.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void Run();

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_received;
    std::thread m_thread;
};

} // namespace pb::test
