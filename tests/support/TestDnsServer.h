#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pb::test {

/// A DNS stub on a UDP port of 127.0.0.1 (RFC 1035 section 4): answers A queries for the names
/// it knows with one address, NXDOMAIN for other names, an empty answer for other types. Its
/// thread stops in the destructor.
class TTestDnsServer {
public:
    /// answers: lower-case name without the final dot -> IPv4 address text. Throws
    /// std::runtime_error when no port can be bound.
    explicit TTestDnsServer(std::map<std::string, std::string> answers);
    ~TTestDnsServer();
    TTestDnsServer(const TTestDnsServer&) = delete;
    TTestDnsServer& operator=(const TTestDnsServer&) = delete;

    /// "127.0.0.1:<port>".
    std::string Address() const;
    /// The names asked so far, in order.
    std::vector<std::string> Queries() const;

private:
    void Run();
    std::string Answer(const std::string& query);

    std::map<std::string, std::string> m_answers;
    int m_socket = -1;
    int m_wake[2] = { -1, -1 };
    int m_port = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_queries;
    std::thread m_thread;
};

} // namespace pb::test
