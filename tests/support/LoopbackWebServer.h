#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pb::test {

/// A plain HTTP server on 127.0.0.1 (a free port) for browser tests: every GET answers the page;
/// a POST's body is kept and can be awaited. One request per connection; stops in its destructor.
class LoopbackWebServer {
public:
    explicit LoopbackWebServer(std::string page);
    ~LoopbackWebServer();

    int Port() const { return m_port; }
    /// The body of the first POST, or nothing when none arrived within timeout.
    std::optional<std::string> WaitForPost(std::chrono::milliseconds timeout);

private:
    void Serve();
    void Handle(int client);

    std::string m_page;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::optional<std::string> m_post;
    std::thread m_thread;
};

} // namespace pb::test
