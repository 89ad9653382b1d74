/*
 * Answers DNS queries over UDP from a fixed name table on a background thread and records the name
 * in each well-formed query. The constructor has the socket and the wake pipe ready before it
 * starts the thread; the destructor writes to the pipe, joins, and closes the descriptors last.
 * The table does not change once the thread runs and needs no lock, while the list of names is
 * shared with callers under a mutex.
 */
#include "TestDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pb::test {

TTestDnsServer::TTestDnsServer(std::map<std::string, std::string> answers)
    : m_answers(std::move(answers))
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is still 0, so the kernel picks a free one; getsockname then writes it back
    // into addr.
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || pipe(m_wake) != 0) {
        if (m_socket >= 0)
            close(m_socket);
        throw std::runtime_error("test DNS server: cannot bind");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

TTestDnsServer::~TTestDnsServer()
{
    (void)!write(m_wake[1], "x", 1);
    m_thread.join();
    close(m_socket);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string TTestDnsServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> TTestDnsServer::Queries() const
{
    std::lock_guard guard(m_lock);
    return m_queries;
}

void TTestDnsServer::Run()
{
    for (;;) {
        pollfd fds[2] = { { m_socket, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        // There is no timeout: the thread sleeps until a datagram arrives or the destructor writes
        // its byte to the pipe.
        if (poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        char buffer[512];
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const long n = recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n <= 0)
            continue;
        const std::string reply = Answer(std::string(buffer, static_cast<size_t>(n)));
        if (!reply.empty())
            sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
}

// Builds the whole reply to one datagram. An empty result marks a malformed query, to which Run
// sends nothing.
std::string TTestDnsServer::Answer(const std::string& query)
{
    // Header (12 bytes), then one question: labels, type, class.
    if (query.size() < 12 + 5)
        return {};
    std::string name;
    // Each label is a length byte and its characters, up to a zero byte. For "a.test", at goes
    // from 12 to 14 to 19, where the zero is.
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        const size_t label = static_cast<unsigned char>(query[at]);
        // Lengths above 63 are not plain labels. The second test demands a byte after the label,
        // so neither loop reads past the end.
        if (label > 63 || at + 1 + label >= query.size())
            return {};
        if (!name.empty())
            name += '.';
        for (size_t i = 0; i < label; ++i) {
            char c = query[at + 1 + i];
            // Lower-cased to match the table's keys, whatever case the client used.
            name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        at += 1 + label;
    }
    if (at + 5 > query.size())
        return {};
    // The zero byte, two bytes of type and two of class: for "a.test" the question ends at 24.
    const size_t questionEnd = at + 5;
    const int type = (static_cast<unsigned char>(query[at + 1]) << 8) | static_cast<unsigned char>(query[at + 2]);
    {
        std::lock_guard guard(m_lock);
        m_queries.push_back(name);
    }
    const auto known = m_answers.find(name);
    // Type 1 is A. A known name asked for another type gets NOERROR with no answers, so the client
    // still sees that the name exists.
    const bool answer = known != m_answers.end() && type == 1;
    std::string reply = query.substr(0, 2); // id
    reply += static_cast<char>(0x81 | (query[2] & 0x01 ? 0x01 : 0x00)); // QR, opcode 0, RD copied
    reply += static_cast<char>(0x80 | (known == m_answers.end() ? 3 : 0)); // RA, NXDOMAIN or NOERROR
    reply += std::string("\x00\x01", 2); // one question
    reply += std::string(answer ? "\x00\x01" : "\x00\x00", 2);
    // Zero authority and additional records, whatever the query carried.
    reply += std::string(4, '\0');
    // The question is echoed byte for byte, keeping the client's letter case; the answer's name
    // points back to it at offset 12.
    reply += query.substr(12, questionEnd - 12);
    if (answer) {
        in_addr address {};
        // inet_pton stores network byte order, so the four bytes can be appended as they are.
        inet_pton(AF_INET, known->second.c_str(), &address);
        reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12); // name at 12, A, IN, TTL 60
        reply.append(reinterpret_cast<const char*>(&address), 4);
    }
    return reply;
}

} // namespace pb::test
