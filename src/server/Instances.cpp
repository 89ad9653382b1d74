/*
 * Lets a second instance announce its user and port, and the main instance keep and list them.
 * RegistrationTarget and ParseInstanceRegistration are the two ends of one request path, so they
 * must change together. AddInstance and GetInstancesJSON share the instance list under
 * m_instanceLock, while RegistrationLoop repeats the request until the listener is told to stop.
 */
#include "server/Instances.h"

#include "core/AppUtils.h"

#include "server/Listener.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

namespace pb {

namespace {

std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" the sign is at 1, and 1 + 2 reaches the size 3, so
        // the text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = HexDigitValue(text[i + 1]);
        const int lo = HexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string PercentEncode(std::string_view text)
{
    // RFC 3986 section 2.3 unreserved characters stay as they are.
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += c;
        } else {
            // Room for the sign, two digits and the closing NUL. The unsigned value matters: a
            // negative char would be widened and print as FFFFFFC3 instead of C3.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

} // namespace

bool IsLoopbackPeer(const sockaddr_storage& peer)
{
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::optional<std::pair<std::string, int>> ParseInstanceRegistration(std::string_view path)
{
    const std::string_view prefix = kRegistrationPath;
    if (path.find(prefix) == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    const size_t amp = rest.find('&');
    if (amp == std::string_view::npos)
        return std::nullopt;
    const std::string_view userItem = rest.substr(0, amp);
    std::string_view portItem = rest.substr(amp + 1);
    portItem = portItem.substr(0, portItem.find('&'));
    if (userItem.size() < 5 || portItem.size() <= 5)
        return std::nullopt;
    // Decoding comes after the split, so an encoded "&" stays in the name: "user=a%26b" gives
    // "a&b". An empty name passes, an empty port does not.
    auto user = PercentDecode(userItem.substr(5));
    const std::string_view portText = portItem.substr(5);
    const std::optional<int> port = ParseDecimal(portText);
    if (!user || !port)
        return std::nullopt;
    // The port's range is left to AddInstance.
    return std::make_pair(std::move(*user), *port);
}

std::string RegistrationTarget(const std::string& user, int port)
{
    return std::string(kRegistrationPath) + "user=" + PercentEncode(user) + "&port=" + std::to_string(port);
}

void THTTPSServerListeningThread::AddInstance(const std::string& user, int port)
{
    if (port < 1 || port > 65535)
        return;
    std::lock_guard guard(m_instanceLock);
    for (auto& entry : m_instances) {
        // A known user gets the new port even when the list is full; only new users are dropped at
        // the bound, silently.
        if (entry.first == user) {
            entry.second = port;
            return;
        }
    }
    // One entry per user of the machine; a bound keeps registrations from growing it without end.
    if (m_instances.size() < kMaxInstances)
        m_instances.emplace_back(user, port);
}

Json THTTPSServerListeningThread::GetInstancesJSON() const
{
    Json list = Json::array();
    {
        std::lock_guard guard(m_instanceLock);
        for (const auto& [user, port] : m_instances)
            list.push_back(Json { { "user", user }, { "port", port } });
    }
    return Json { { "instances", std::move(list) } };
}

void THTTPSServerListeningThread::RegistrationLoop()
{
    // As often as the accepting loop passes when idle (its accept time-out and sleep), but on a
    // thread of its own: a main instance that answers slowly never delays accepting.
    const auto pause = std::chrono::milliseconds(kAcceptTimeoutMs) + kIdleSleep;
    const std::string url
        = "https://localhost:" + std::to_string(m_requestedPort) + RegistrationTarget(m_user, m_boundPort);
    std::unique_lock guard(m_registrationLock);
    while (!m_terminated) {
        guard.unlock();
        try {
            // Sent without the lock, so Stop can set m_terminated meanwhile, though it then waits
            // for this call to return. Success does not end the loop, so a restarted main instance
            // learns the port again.
            m_register(url);
        } catch (...) {
            // The main instance may not be up yet; the next pass tries again.
        }
        guard.lock();
        // Stop sets the flag under this same lock, so its wake-up cannot fall between the test and
        // the wait. Terminate does not notify and is seen after at most the pause, 100 + 50 ms.
        m_registrationWake.wait_for(guard, pause, [&] { return m_terminated.load(); });
    }
}

} // namespace pb
