#include "http/HTTPClient.h"

#include "core/AppUtils.h"

#include "core/Branding.h"
#include "core/FileUtils.h"
#include "core/OpenSsl.h"
#include "http/LocalNetwork.h"
#include "settings/ConfigManager.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <vector>

namespace pb {

namespace {

// libcurl and c-ares keep process-wide state that must be set up once before the first use,
// from whichever thread comes first (the GUI thread or the listening thread).
void EnsureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ares_library_init(ARES_LIB_INIT_ALL);
    });
}

struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlDeleter>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlDeleter>;

// Where a response body goes: output (null: nowhere), never more than limit bytes in all
// (negative: no limit).
struct TBodySink {
    TStream* output = nullptr;
    int64_t limit = -1;
    int64_t written = 0;
    bool overLimit = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    const size_t length = size * count;
    auto* sink = static_cast<TBodySink*>(user);
    if (sink->limit >= 0 && static_cast<int64_t>(length) > sink->limit - sink->written) {
        sink->overLimit = true;
        return 0; // libcurl ends the transfer with a write error
    }
    sink->written += static_cast<int64_t>(length);
    if (sink->output == nullptr)
        return length;
    try {
        sink->output->WriteBuffer(data, static_cast<int64_t>(length));
        return length;
    } catch (...) {
        return 0;
    }
}

using TDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until deadline (at most cap); 0 when it has passed.
long TimeLeftMs(const TDeadline& deadline, long cap)
{
    if (!deadline)
        return cap;
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return std::clamp<long>(static_cast<long>(left.count()), 0, cap);
}

// Adds the certificates of the file (PEM, one or more; else one DER certificate) to the store
// that libcurl filled with the system's roots.
CURLcode AddExtraCa(CURL*, void* sslContext, void* user)
{
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    BioPtr file(BIO_new_file(path->c_str(), "rb"));
    if (!file || store == nullptr) {
        ERR_clear_error();
        return CURLE_OK;
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a certificate already there is not an error for us
        X509_free(cert);
        ++added;
    }
    if (added == 0 && BIO_reset(file.get()) == 0) {
        if (X509Ptr cert { d2i_X509_bio(file.get(), nullptr) })
            X509_STORE_add_cert(store, cert.get());
    }
    ERR_clear_error();
    return CURLE_OK;
}

struct TDnsAnswer {
    bool done = false;
    std::vector<std::string> addresses;
};

void OnDnsAnswer(void* user, int status, int, unsigned char* reply, int replyLength)
{
    auto* answer = static_cast<TDnsAnswer*>(user);
    answer->done = true;
    if (status != ARES_SUCCESS || reply == nullptr)
        return;
    ares_addrttl records[32];
    int count = 32;
    if (ares_parse_a_reply(reply, replyLength, nullptr, records, &count) != ARES_SUCCESS)
        return;
    for (int i = 0; i < count; ++i) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &records[i].ipaddr, text, sizeof text))
            answer->addresses.emplace_back(text);
    }
}

// Asks DNS servers directly (not the system's resolver) for the IPv4 addresses of name: the
// servers given, else those of the system's resolver configuration. Empty when there is no
// answer within timeoutMs.
std::vector<std::string> QueryIPv4Addresses(const std::string& name, const std::string& servers, long timeoutMs)
{
    TDnsAnswer answer; // outlives the channel, whose destruction may still call OnDnsAnswer
    ares_options options {};
    options.timeout = static_cast<int>(std::min<long>(timeoutMs, 5000));
    options.tries = 2;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return {};
    const std::unique_ptr<std::remove_pointer_t<ares_channel>, void (*)(ares_channel)> guard(channel, ares_destroy);
    if (!servers.empty() && ares_set_servers_ports_csv(channel, servers.c_str()) != ARES_SUCCESS)
        return {};

    ares_query(channel, name.c_str(), ns_c_in, ns_t_a, OnDnsAnswer, &answer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!answer.done) {
        const auto left
            = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t used = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool readable = ARES_GETSOCK_READABLE(bits, i);
            const bool writable = ARES_GETSOCK_WRITABLE(bits, i);
            if (readable || writable)
                fds[used++]
                    = pollfd { sockets[i], static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0 };
        }
        if (used == 0)
            break;
        timeval most { static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000) };
        timeval wait {};
        // c-ares fills wait only when it has a time-out of its own; otherwise the answer is most.
        const timeval* until = ares_timeout(channel, &most, &wait);
        const int waitMs = static_cast<int>(until->tv_sec * 1000 + until->tv_usec / 1000) + 1;
        const int ready = poll(fds, used, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // lets c-ares handle its time-outs
            continue;
        }
        for (nfds_t i = 0; i < used; ++i) {
            const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (fds[i].revents & POLLOUT) != 0;
            if (in || out)
                ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    return answer.addresses;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// The CURLOPT_RESOLVE entries ("host:port:address,...") of the second attempt: the proxy's host
// when a proxy is used (the proxy resolves the target itself), else the URL's host. No entries
// when that host is an address; nothing when it does not resolve.
std::optional<std::vector<std::string>> SecondAttemptPins(const std::string& target, const THTTPProxySettings& proxy,
    const THTTPClientOptions& options, const TDeadline& deadline)
{
    std::string host;
    std::string port;
    if (!proxy.host.empty()) {
        if (proxy.host.find_first_of(":/[") != std::string::npos)
            return std::vector<std::string> {}; // a proxy URL or address: left to libcurl as given
        host = proxy.host;
        port = std::to_string(proxy.port >= 1 && proxy.port <= 65535 ? proxy.port : 1080); // libcurl's default
    } else {
        CurlUrlPtr url(curl_url());
        if (!url || curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        host = UrlPart(url.get(), CURLUPART_HOST);
        port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (host.empty() || port.empty())
            return std::nullopt;
    }
    const std::string pinned = host + ":" + port + ":";
    const bool fixed = std::any_of(options.resolve.begin(), options.resolve.end(),
        [&](const std::string& entry) { return entry.rfind(pinned, 0) == 0; });
    if (fixed || LiteralAddress(host))
        return std::vector<std::string> {};
    const long timeoutMs = TimeLeftMs(deadline, options.timeoutMs);
    if (timeoutMs <= 0)
        return std::nullopt;
    const std::vector<std::string> addresses = QueryIPv4Addresses(host, options.dnsServers, timeoutMs);
    if (addresses.empty())
        return std::nullopt;
    std::string entry = host + ":" + port + ":";
    for (size_t i = 0; i < addresses.size(); ++i)
        entry += (i ? "," : "") + addresses[i];
    return std::vector<std::string> { entry };
}

void ApplyProxy(CURL* curl, const THTTPProxySettings& proxy)
{
    if (proxy.host.empty()) {
        // An empty proxy text also keeps libcurl from taking a proxy from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, ""); // the settings decide, not no_proxy
    if (proxy.port >= 1 && proxy.port <= 65535)
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    unsigned long scheme = CURLAUTH_NONE;
    if (proxy.auth == "NTLM")
        scheme = CURLAUTH_NTLM;
    else if (proxy.auth == "DIGEST")
        scheme = CURLAUTH_DIGEST;
    else if (proxy.auth == "BASIC")
        scheme = CURLAUTH_BASIC;
    // Without a scheme libcurl would still send the credentials as Basic; give it none then.
    if (scheme == CURLAUTH_NONE)
        return;
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, scheme);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
}

// What the socket callback needs to put each server of a request through options.serverCheck.
struct TServerGate {
    CURL* curl = nullptr;
    const THTTPClientOptions* options = nullptr;
    bool throughProxy = false;
    std::string checkedUrl; ///< through a proxy: the URL whose verdict is kept
    std::string verdict;
    std::string refusal; ///< why a server was not connected to; empty when none was refused
};

// The check's verdict on the server of the URL the transfer is at now (libcurl moves its
// effective URL to a redirect's target before it connects there).
std::string CheckServer(TServerGate& gate, const sockaddr& address)
{
    char* effective = nullptr;
    curl_easy_getinfo(gate.curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string url = effective ? effective : "";
    if (gate.throughProxy && !gate.checkedUrl.empty() && url == gate.checkedUrl)
        return gate.verdict;
    CurlUrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "The address of the request cannot be read.";
    const std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
    const int port = std::atoi(UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    if (!gate.throughProxy)
        return gate.options->serverCheck(host, port, address);
    // The proxy resolves names itself: what is known here is a numeric host, or a localhost
    // name, which always means this computer.
    std::optional<sockaddr_storage> known = LiteralAddress(host);
    if (!known && IsLocalNetworkHost(host))
        known = LiteralAddress("127.0.0.1");
    gate.checkedUrl = url;
    gate.verdict = known ? gate.options->serverCheck(host, port, reinterpret_cast<const sockaddr&>(*known)) : "";
    return gate.verdict;
}

// Opens the socket of a connection only for a server that the check lets through.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto* gate = static_cast<TServerGate*>(user);
    std::string refusal;
    try {
        refusal = CheckServer(*gate, address->addr);
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    if (!refusal.empty()) {
        gate->refusal = refusal;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// How one request ended: the status of the final response, or why there is none. final: a
// second attempt cannot help (the body is too large, a server was refused, or the deadline has
// passed).
struct TAttemptResult {
    std::optional<int> status;
    std::string error;
    bool final = false;
};

std::string BodyTooLargeText(int64_t limit)
{
    return "The response body is larger than the limit of " + std::to_string(limit) + " bytes.";
}

std::string DeadlineText(long totalMs)
{
    return "The request did not end within " + std::to_string(totalMs) + " ms.";
}

// One request.
TAttemptResult Attempt(const std::string& target, const THTTPProxySettings& proxy, const std::vector<std::string>& pins,
    const THTTPClientOptions& options, const TDeadline& deadline, const std::string& userAgent, TStream* output)
{
    const long leftMs = TimeLeftMs(deadline, std::numeric_limits<long>::max());
    if (leftMs <= 0)
        return { std::nullopt, DeadlineText(options.totalTimeoutMs), true };
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return { std::nullopt, "The transfer library could not start a request.", false };
    CURL* c = curl.get();
    CurlListPtr resolve;
    std::vector<std::string> allPins = options.resolve;
    allPins.insert(allPins.end(), pins.begin(), pins.end());
    for (const std::string& pin : allPins) {
        curl_slist* grown = curl_slist_append(resolve.get(), pin.c_str());
        if (grown == nullptr)
            return { std::nullopt, "Out of memory.", false };
        resolve.release();
        resolve.reset(grown);
    }
    TBodySink sink { output, options.maxBodyBytes };

    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(options.timeoutMs, leftMs));
    if (deadline)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, leftMs);
    // A transfer slower than the minimum rate for the time-out ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.minBytesPerSecond));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (options.timeoutMs + 999) / 1000));
    // A length announced over the limit is refused before any byte of the body arrives; bodies
    // without a length, and unpacked bodies, are counted by WriteBody.
    if (options.maxBodyBytes >= 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.extraCaFile.empty()) {
        // Our certificates go into this connection's own store, never into a cached, shared one.
        curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddExtraCa);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options.extraCaFile);
    }
    if (resolve)
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    ApplyProxy(c, proxy);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    TServerGate gate;
    gate.curl = c;
    gate.options = &options;
    gate.throughProxy = !proxy.host.empty();
    if (options.serverCheck) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &gate);
        // Every redirect opens a connection of its own, so each server passes the check (a
        // connection to a proxy would otherwise be used again for the next target).
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK && !gate.refusal.empty())
        return { std::nullopt, gate.refusal, true };
    if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED)
        return { std::nullopt, BodyTooLargeText(options.maxBodyBytes), true };
    if (code != CURLE_OK) {
        // libcurl's own clock may end the transfer a moment before ours says the deadline passed.
        if (deadline && TimeLeftMs(deadline, 100) < 100)
            return { std::nullopt, DeadlineText(options.totalTimeoutMs), true };
        return { std::nullopt, curl_easy_strerror(code), false };
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return { static_cast<int>(status), {}, false };
}

// Cuts output back to start; false when the stream refuses.
bool Rewind(TStream* output, int64_t start)
{
    if (output == nullptr)
        return true;
    try {
        if (output->Size() > start)
            output->SetSize(start);
        output->SetPosition(start);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

HTTPClient::HTTPClient(THTTPClientOptions options)
    : m_options(std::move(options))
{
}

std::string HTTPClient::UserAgent()
{
    // The operating system as the application information names it.
    return Branding().internalName + " " + GetVersionString() + " " + GetClientAppInfoJSON()["os"].get<std::string>();
}

int HTTPClient::Get(const std::string& url, const std::string& query, TStream* output)
{
    EnsureGlobalInit();
    m_lastError.clear();
    const TDeadline deadline = m_options.totalTimeoutMs > 0
        ? TDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.totalTimeoutMs))
        : std::nullopt;
    const THTTPProxySettings proxy = m_options.proxy ? m_options.proxy() : THTTPProxySettings {};
    const std::string target = url + query;
    const std::string userAgent = UserAgent();
    int64_t start = 0;
    try {
        if (output != nullptr)
            start = output->Position();
    } catch (...) {
        m_lastError = "The output stream cannot be read.";
        return 0;
    }

    TAttemptResult result = Attempt(target, proxy, {}, m_options, deadline, userAgent, output);
    if (result.status)
        return *result.status;
    if (!Rewind(output, start)) {
        m_lastError = "The output stream cannot be cut back.";
        return 0;
    }
    if (!result.final) {
        if (const auto pins = SecondAttemptPins(target, proxy, m_options, deadline)) {
            TAttemptResult second = Attempt(target, proxy, *pins, m_options, deadline, userAgent, output);
            if (second.status)
                return *second.status;
            result = std::move(second);
        } else if (deadline && TimeLeftMs(deadline, 1) <= 0) {
            result.error = DeadlineText(m_options.totalTimeoutMs);
        }
    }
    m_lastError = result.error;
    Rewind(output, start);
    return 0;
}

// The proxy keys of the settings, by their place in the command-line key list.
THTTPProxySettings ProxyFromSettings()
{
    THTTPProxySettings proxy;
    proxy.host = TConfigManager::GetString(std::string(TConfigManager::ConfigKeys[0]), "");
    proxy.port = TConfigManager::GetInt(std::string(TConfigManager::ConfigKeys[1]), 0);
    proxy.user = TConfigManager::GetString(std::string(TConfigManager::ConfigKeys[2]), "");
    proxy.password = TConfigManager::GetString(std::string(TConfigManager::ConfigKeys[3]), "");
    proxy.auth = TConfigManager::GetString(std::string(TConfigManager::ConfigKeys[4]), "");
    return proxy;
}

THTTPClientOptions RegistrationClientOptions(int mainPort)
{
    THTTPClientOptions options;
    options.timeoutMs = 3000;
    options.totalTimeoutMs = 3000;
    options.maxBodyBytes = 4096;
    // No proxy function: the request goes straight to the loopback address, so neither the user
    // name nor proxy credentials ever leave the machine, and no name is looked up.
    options.resolve = { "localhost:" + std::to_string(mainPort) + ":127.0.0.1" };
    return options;
}

THTTPClientOptions DownloadClientOptions(const std::string& folder)
{
    THTTPClientOptions options;
    options.timeoutMs = 20000;
    options.totalTimeoutMs = 120000;
    options.minBytesPerSecond = 1024;
    options.maxBodyBytes = static_cast<int64_t>(std::min<uint64_t>(WritableBeyondReserve(folder), INT64_MAX));
    return options;
}

} // namespace pb
