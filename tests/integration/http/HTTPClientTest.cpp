#include "http/HTTPClient.h"

#include "ScopedEnv.h"
#include "TestCertificates.h"
#include "TestDnsServer.h"
#include "TestHttpServer.h"
#include "TestServer.h"
#include "core/AppUtils.h"
#include "core/Base64.h"
#include "core/Branding.h"
#include "core/HostInfo.h"
#include "http/LocalNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace pb;
using namespace pb::test;

namespace {

// The space, '@' and ':' would come out wrong if the client pasted the credentials unescaped into
// a proxy URL. Basic credentials split at the first colon, so the password may hold one but the
// user name may not.
const char* const kProxyUser = "proxy user";
const char* const kProxyPassword = "p@ss w:rd";

// Packs text in a single deflate call, which works because the output buffer is sized for the
// worst case up front.
std::string Gzip(const std::string& text)
{
    z_stream z {};
    // 15 is the largest window (32 KiB); adding 16 makes zlib write a gzip header and trailer
    // instead of its own, as "Content-Encoding: gzip" promises.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream to count the gzip wrapper, so it comes after
    // deflateInit2.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    // zlib declares next_in without const but does not write through it, so the cast leaves text
    // unchanged.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was larger than needed; without the cut the body would end in NUL bytes after the
    // gzip trailer.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Digest hashes are built from the hex text of other hashes, so the digits must be lower case:
// with capitals the outer hash would differ from the client's.
std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0xd4 gives hex[13] and hex[4], "d4".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The parameters of a Digest credentials header (RFC 7616 section 3.4).
std::map<std::string, std::string> DigestParameters(std::string text)
{
    // Collects name=value pairs, with quotes taken off the values. A name that occurs twice keeps
    // its last value.
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ','))
            ++at;
        // Text without a further '=' ends the loop, so trailing junk cannot keep it running.
        const size_t eq = text.find('=', at);
        if (eq == std::string::npos)
            break;
        const std::string key = text.substr(at, eq - at);
        std::string value;
        at = eq + 1;
        // A quoted value is read up to its closing quote because it may hold commas or '=' itself,
        // such as a uri with a query. For uri="/a?x=1,2", nc=00000001 the uri is /a?x=1,2, and the
        // next round skips the comma and space before nc.
        if (at < text.size() && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            // Without a closing quote, close is npos and the count is still huge, so substr takes
            // the rest of the text and the next line ends the loop.
            value = text.substr(at + 1, close - at - 1);
            at = close == std::string::npos ? text.size() : close + 1;
        } else {
            const size_t comma = text.find(',', at);
            value = text.substr(at, comma - at);
            at = comma == std::string::npos ? text.size() : comma;
        }
        out[key] = value;
    }
    return out;
}

// The challenge sends this realm and nonce and the check compares with them, so both sides must
// use the same constants.
const char* const kDigestRealm = "test proxy";
const char* const kDigestNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

// The digest's uri is the request target; libcurl gives only the path and query of an absolute
// target (proxies accept both, as they check the response against the uri sent).
bool UriMatchesTarget(const std::string& uri, const std::string& target)
{
    // CONNECT requests pass only here: a target such as localhost:4433 has no "://", so the steps
    // below find no path for it.
    if (uri == target)
        return true;
    const size_t scheme = target.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : target.find('/', scheme + 3);
    return path != std::string::npos && uri == target.substr(path);
}

// Whether request carries the right proxy credentials for scheme ("BASIC", "DIGEST", "NTLM").
bool HasValidProxyCredentials(const TTestHttpRequest& request, const std::string& scheme)
{
    const std::string credentials = request.Header("Proxy-Authorization");
    if (scheme == "BASIC")
        return credentials == "Basic " + EncodeBase64(std::string(kProxyUser) + ":" + kProxyPassword);
    if (scheme == "NTLM") {
        // The first NTLM message (negotiate) is all we check; a real proxy would now challenge.
        if (credentials.rfind("NTLM ", 0) != 0)
            return false;
        // Skips the 5 characters of "NTLM ". Text that is not Base64 gives no message, and the
        // credentials count as wrong.
        const auto message = DecodeBase64(credentials.substr(5));
        // The 12 bytes are the signature with its NUL and the message type 1 in little-endian
        // order. The length is given because the literal holds NULs, at the first of which a plain
        // conversion to std::string would stop.
        return message && message->compare(0, 12, std::string("NTLMSSP\0\x01\0\0\0", 12)) == 0;
    }
    if (scheme == "DIGEST") {
        if (credentials.rfind("Digest ", 0) != 0)
            return false;
        // Indexing the map gives an empty string for a parameter the client left out, so a missing
        // one fails its comparison instead of throwing.
        auto p = DigestParameters(credentials.substr(7));
        const std::string ha1 = Md5Hex(std::string(kProxyUser) + ":" + kDigestRealm + ":" + kProxyPassword);
        // The uri is hashed as the client sent it, not as request.target, because the client's own
        // hash covers that form; UriMatchesTarget then ties it to the request.
        const std::string ha2 = Md5Hex(request.method + ":" + p["uri"]);
        return p["username"] == kProxyUser && p["realm"] == kDigestRealm && p["nonce"] == kDigestNonce
            && p["qop"] == "auth" && UriMatchesTarget(p["uri"], request.target)
            && p["response"] == Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    }
    return false;
}

// Gives a whole header line with its CRLF, since it is inserted as it is among the response's
// headers. A scheme other than DIGEST and NTLM gets the Basic challenge.
std::string ProxyChallenge(const std::string& scheme)
{
    // Only qop "auth" and MD5 are offered, as those are the forms HasValidProxyCredentials can
    // recompute.
    if (scheme == "DIGEST")
        return std::string("Proxy-Authenticate: Digest realm=\"") + kDigestRealm + "\", nonce=\"" + kDigestNonce
            + "\", qop=\"auth\", algorithm=MD5\r\n";
    if (scheme == "NTLM")
        return "Proxy-Authenticate: NTLM\r\n";
    return "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n";
}

// A proxy that wants scheme: a 407 challenge (connection kept) until the credentials are right;
// then it answers plain requests itself and tunnels CONNECT to tunnelPort.
TTestHttpHandler ProxyWanting(const std::string& scheme, int tunnelPort = 0)
{
    // Both values are captured by copy, because the server calls the handler after ProxyWanting
    // has returned.
    return [scheme, tunnelPort](const TTestHttpRequest& request) {
        if (!HasValidProxyCredentials(request, scheme))
            return TTestHttpReply { TTestHttpServer::Response(407, "", ProxyChallenge(scheme), true) };
        // The credentials are checked before this point, so a CONNECT without them gets the 407
        // and no tunnel.
        if (request.method == "CONNECT")
            return TTestHttpReply { "HTTP/1.1 200 Connection established\r\n\r\n", tunnelPort };
        return TTestHttpReply { TTestHttpServer::Response(200, "answered by the proxy") };
    };
}

// Takes the raw bytes of the reply, so a test can also send one that is cut short or chunked by
// hand.
TTestHttpHandler Always(std::string raw)
{
    return [raw](const TTestHttpRequest&) { return TTestHttpReply { raw }; };
}

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort()
{
    // Port 0 lets the kernel choose a free port, getsockname tells which one, and as listen is
    // never called a connection to it is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// A server on 127.0.0.2 whose port is held, bound but not listening, on 127.0.0.1 too, so that
// a name that libcurl itself maps to 127.0.0.1 ("*.localhost") is refused there.
struct TServerBehindLoopbackTwo {
    std::unique_ptr<TTestHttpServer> server;
    // Stays -1 when no port could be held on both addresses; tests assert that it is 0 or more
    // before they use the server.
    int blocker = -1;

    TServerBehindLoopbackTwo(const TTestHttpHandler& handler, const TCertificateWithKey* tls)
    {
        for (int tries = 0; tries < 20 && blocker < 0; ++tries) {
            // The new server is built before the assignment destroys the old one, so a retry does
            // not get the port that the old one still holds.
            server = std::make_unique<TTestHttpServer>(handler, tls, "127.0.0.2");
            // SOCK_CLOEXEC keeps a program started meanwhile from inheriting the socket and
            // holding the port beyond this object's life.
            blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(blocker);
                blocker = -1;
            }
        }
    }
    ~TServerBehindLoopbackTwo()
    {
        if (blocker >= 0)
            close(blocker);
    }
};

// Gives each test its own folder, CA and DNS stub, so that neither files nor recorded queries
// carry over from one test to the next.
class HTTPClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pb-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Pointing the home and XDG folders at the temporary one keeps the settings and files of
        // whoever runs the tests out of the results.
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
            setenv(name, m_dir.c_str(), 1);
        m_ca = MakeTestCa("Test CA");
        m_caFile = m_dir + "/ca.cer";
        WriteCertificateFile(m_ca.certificate.get(), m_caFile);
        // The certificate names only "localhost", so https URLs in the tests must use that name
        // and not 127.0.0.1.
        m_localhost = MakeSignedBy(m_ca, "localhost", { "localhost" });
        // Second attempts ask this stub, never a DNS server beyond loopback.
        m_dns = std::make_unique<TTestDnsServer>(std::map<std::string, std::string> { { "localhost", "127.0.0.1" } });
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A default proxy has an empty host, which leaves options.proxy unset; the test of the
    // environment's proxies relies on that. SetUp must have run, since the DNS stub's address is
    // read here.
    THTTPClientOptions Options(const THTTPProxySettings& proxy = {}) const
    {
        THTTPClientOptions options;
        options.extraCaFile = m_caFile;
        options.timeoutMs = 5000;
        options.dnsServers = m_dns->Address();
        if (!proxy.host.empty())
            options.proxy = [proxy] { return proxy; };
        return options;
    }

    std::string m_dir;
    TCertificateWithKey m_ca;
    std::string m_caFile;
    TCertificateWithKey m_localhost;
    std::unique_ptr<TTestDnsServer> m_dns;
};

TEST_F(HTTPClientTest, ResponsesArriveWholeWithTheirStatus)
{
    // The fixed seed makes the bytes the same in each run. Random bytes include NULs and line
    // ends, which would show a client that treats the body as text.
    std::mt19937 random(7);
    std::string large(3 * 1024 * 1024, '\0');
    for (char& c : large)
        c = static_cast<char>(random());
    const std::string text = "a text that the server sends compressed, " + std::string(2000, 'z');
    struct TCase {
        const char* name;
        std::string reply;
        int status;
        std::string body;
    } cases[] = {
        { "200 with a body", TTestHttpServer::Response(200, "hello world"), 200, "hello world" },
        { "404", TTestHttpServer::Response(404, "not here"), 404, "not here" },
        { "500 without a body", TTestHttpServer::Response(500, ""), 500, "" },
        { "gzip is unpacked", TTestHttpServer::Response(200, Gzip(text), "Content-Encoding: gzip\r\n"), 200, text },
        { "redirect is followed", TTestHttpServer::Response(302, "moved page", "Location: /final\r\n"), 200,
            "final body" },
        { "large binary body", TTestHttpServer::Response(200, large), 200, large },
    };
    // Each case gets a new server, once plain and once with the localhost certificate, so TLS must
    // not change what arrives.
    for (const bool tls : { false, true }) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tls ? " over https" : " over http"));
            TTestHttpServer server(
                [&](const TTestHttpRequest& request) {
                    // Only /final gets the last page. The first request is for /doc, so the
                    // redirect case answers 302 there, and the client has to ask again to reach
                    // "final body".
                    return TTestHttpReply { request.target == "/final" ? TTestHttpServer::Response(200, "final body")
                                                                       : c.reply };
                },
                tls ? &m_localhost : nullptr);
            TMemoryStream output;
            const std::string url
                = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(server.Port()) + "/doc";
            EXPECT_EQ(HTTPClient(Options()).Get(url, "", &output), c.status);
            // Comparing inside EXPECT_TRUE keeps a failure from printing 3 MiB of binary data; the
            // size is shown instead.
            EXPECT_TRUE(output.Data() == c.body) << "size " << output.Data().size();
        }
    }
}

TEST_F(HTTPClientTest, RequestCarriesQueryUserAgentAndEncodings)
{
    TTestHttpServer server(Always(TTestHttpServer::Response(200, "ignored")), &m_localhost);
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/setPLRNInstance";
    // The second argument brings its own "?" and is added to the URL as it is. With a null output
    // the body is dropped, but the status still comes back.
    EXPECT_EQ(HTTPClient(Options()).Get(url, "?user=alice&port=25504", nullptr), 200);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/setPLRNInstance?user=alice&port=25504");
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip, deflate");
    const std::string agent = requests[0].Header("User-Agent");
    EXPECT_EQ(agent, HTTPClient::UserAgent());
    // Spells the text out as well, because the comparison with UserAgent() alone would pass
    // whatever that returned.
    EXPECT_EQ(agent, Branding().internalName + " " + GetVersionString() + " Linux");
}

TEST_F(HTTPClientTest, ClosedPortGivesZeroAndLeavesTheOutputAsItWas)
{
    TMemoryStream output("earlier");
    // The position is at the end, so anything written by the failed request would show after
    // "earlier".
    output.Seek(0, SeekOrigin::End);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HTTPClient(Options()).Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", "", &output), 0);
    // A refused connection must be reported at once: Options() allows 5000 ms, so a client that
    // waited for its time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(output.Data(), "earlier");
}

// The stub server accepts any client, so it is the client's trust in the certificate that makes
// the difference between 200 and 0.
TEST_F(HTTPClientTest, CertificateTrustDecidesTheAttempt)
{
    const std::string derFile = m_dir + "/ca.der";
    WriteCertificateFile(m_ca.certificate.get(), derFile, true);
    const TCertificateWithKey selfSigned = MakeSelfSigned("localhost");
    struct TCase {
        const char* name;
        const TCertificateWithKey* serverCertificate;
        std::string caFile;
        int status;
    } cases[] = {
        { "signed by the extra CA (PEM)", &m_localhost, m_caFile, 200 },
        { "signed by the extra CA (DER)", &m_localhost, derFile, 200 },
        { "signed by our CA, no extra CA given", &m_localhost, "", 0 },
        { "extra CA file missing", &m_localhost, m_dir + "/none.cer", 0 },
        { "self-signed", &selfSigned, m_caFile, 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHttpServer server(Always(TTestHttpServer::Response(200, "secret body")), c.serverCertificate);
        THTTPClientOptions options = Options();
        options.extraCaFile = c.caFile;
        TMemoryStream output;
        EXPECT_EQ(
            HTTPClient(options).Get("https://localhost:" + std::to_string(server.Port()) + "/", "", &output), c.status);
        EXPECT_EQ(output.Data(), c.status ? "secret body" : "");
        EXPECT_EQ(server.Connections(), c.status ? 1 : 2); // a refused certificate is tried twice
        if (!c.status) {
            // The certificate is refused during the handshake, so the server saw two connections
            // but no request, and the URL and query were never sent.
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

TEST_F(HTTPClientTest, SecondAttemptStartsFromAnEmptyOutput)
{
    const std::string whole = "the whole body of the second answer";
    // Announces 1000 bytes but closes after the 10 of "first part", so the client can tell that
    // the body was cut.
    const std::string cut = "HTTP/1.1 200 X\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nfirst part";
    int served = 0;
    TTestHttpServer server([&](const TTestHttpRequest&) {
        // The counter makes the first request get the cut answer and later ones the whole body.
        return TTestHttpReply { ++served == 1 ? cut : TTestHttpServer::Response(200, whole) };
    });
    TMemoryStream output;
    EXPECT_EQ(HTTPClient(Options()).Get("http://localhost:" + std::to_string(server.Port()) + "/", "", &output), 200);
    // Had the first attempt's bytes stayed, the output would begin with "first part".
    EXPECT_EQ(output.Data(), whole);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(HTTPClientTest, TwoCutBodiesGiveZeroAndNoPartialOutput)
{
    // Both attempts get 7 of the 1000 announced bytes. The 200 in the head does not count: a body
    // that did not arrive whole gives 0.
    TTestHttpServer server(Always("HTTP/1.1 200 X\r\nContent-Length: 1000\r\nConnection: close\r\n\r\npartial"));
    TMemoryStream output("kept");
    output.Seek(0, SeekOrigin::End);
    EXPECT_EQ(HTTPClient(Options()).Get("http://localhost:" + std::to_string(server.Port()) + "/", "", &output), 0);
    EXPECT_EQ(output.Data(), "kept");
    EXPECT_EQ(server.Connections(), 2);
}

// Sends the body as one chunk with its size in hex (1001 bytes give "3e9") and then the closing
// chunk of size 0. The body must not be empty, or its own chunk would already be the end mark.
std::string Chunked(const std::string& body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) + "\r\n"
        + body + "\r\n0\r\n\r\n";
}

// The cases reach the limit in different ways: a Content-Length known from the head, a chunked
// body whose size shows only as it arrives, and a packed body that is far below 1000 bytes until
// it is unpacked.
TEST_F(HTTPClientTest, BodyOverTheLimitFailsAtOnceAndLeavesNoOutput)
{
    // 1000 and 1001 bytes lie on either side of the limit, so an off-by-one in the comparison
    // shows.
    const std::string fits(1000, 'f');
    const std::string over(1001, 'o');
    struct TCase {
        const char* name;
        std::string reply;
        int status;
    } cases[] = {
        { "exactly the limit", TTestHttpServer::Response(200, fits), 200 },
        { "announced length over the limit", TTestHttpServer::Response(200, over), 0 },
        { "chunked body over the limit", Chunked(over), 0 },
        { "small packed body that unpacks over the limit",
            TTestHttpServer::Response(200, Gzip(std::string(100000, 'z')), "Content-Encoding: gzip\r\n"), 0 },
        { "error page over the limit", TTestHttpServer::Response(404, over), 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHttpServer server(Always(c.reply));
        THTTPClientOptions options = Options();
        options.maxBodyBytes = 1000;
        HTTPClient client(options);
        TMemoryStream output("kept");
        output.Seek(0, SeekOrigin::End);
        EXPECT_EQ(client.Get("http://localhost:" + std::to_string(server.Port()) + "/", "", &output), c.status);
        // On success the body goes in at the stream's position, after what was already there; on
        // failure the earlier content is untouched.
        EXPECT_EQ(output.Data(), c.status ? "kept" + fits : "kept");
        EXPECT_EQ(client.LastError(), c.status ? "" : "The response body is larger than the limit of 1000 bytes.");
        EXPECT_EQ(server.Connections(), 1) << "a body over the limit is not fetched again";
    }
}

TEST_F(HTTPClientTest, TrickledAnswerEndsAtTheDeadline)
{
    // About 20 bytes a second: fast enough for the no-progress time-out, far too slow for the body.
    TTestHttpServer server([](const TTestHttpRequest&) {
        // The 0 means no tunnel and the 50 is the pause in ms between bytes. At that rate the
        // 100000 bytes would take well over an hour, so only the total deadline can end the
        // request.
        return TTestHttpReply { TTestHttpServer::Response(200, std::string(100000, 't')), 0, 50 };
    });
    THTTPClientOptions options = Options();
    options.totalTimeoutMs = 800;
    HTTPClient client(options);
    TMemoryStream output("kept");
    output.Seek(0, SeekOrigin::End);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("http://localhost:" + std::to_string(server.Port()) + "/", "", &output), 0);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the deadline ended the request and not an earlier error, with 100
    // ms to spare for timers. The upper one is below twice 800 ms, so a second full attempt would
    // break it.
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(output.Data(), "kept");
    EXPECT_EQ(client.LastError(), "The request did not end within 800 ms.");
    EXPECT_EQ(server.Connections(), 1) << "no second attempt after the deadline";
}

// The registration runs on the listening thread: a peer that trickles or talks too much must not
// hold it for more than a few seconds.
TEST_F(HTTPClientTest, RegistrationOptionsBoundTimeAndSize)
{
    // The trickled head pauses 200 ms between bytes, so about 15 bytes fit into 3000 ms, less than
    // the status line and headers. 5 KiB is 5120 bytes, over the limit of 4096.
    struct TCase {
        const char* name;
        std::string raw; // the reply
        int trickleMs; // between the reply's bytes
        int status;
        std::string error;
    } cases[] = {
        { "no answer, connection held open", "", 0, 0, "The request did not end within 3000 ms." },
        { "short answer", TTestHttpServer::Response(200, std::string(1024, 'a')), 0, 200, "" },
        { "answer of 5 KiB", TTestHttpServer::Response(200, std::string(5 * 1024, 'a')), 0, 0,
            "The response body is larger than the limit of 4096 bytes." },
        { "trickled head", TTestHttpServer::Response(200, "late"), 200, 0, "The request did not end within 3000 ms." },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is made here: GCC 12 at -O3 takes a reply nested in the table for one that may
        // be destroyed uninitialised (-Wmaybe-uninitialized, a false positive).
        const TTestHttpReply reply { c.raw, 0, c.trickleMs };
        TTestHttpServer server([&](const TTestHttpRequest&) { return reply; }, &m_localhost);
        // Only the CA and the DNS server are replaced afterwards; the time and size limits stay as
        // RegistrationClientOptions sets them, since they are what is tested.
        THTTPClientOptions options = RegistrationClientOptions(server.Port());
        options.extraCaFile = m_caFile;
        options.dnsServers = m_dns->Address();
        HTTPClient client(options);
        const auto started = std::chrono::steady_clock::now();
        // The output is null here, yet the size limit still applies to the dropped body.
        const int status = client.Get(
            "https://localhost:" + std::to_string(server.Port()) + "/setPLRNInstance", "?user=a&port=1", nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(client.LastError(), c.error);
        // The deadline of 3000 ms plus 500 ms for slow machines; a second attempt after a time-out
        // would go far past it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    }
}

// A second instance registers with the main one of this machine straight at 127.0.0.1: neither
// attempt asks a DNS server or goes through a proxy, not even one the environment names.
TEST_F(HTTPClientTest, RegistrationGoesStraightToTheLoopbackAddress)
{
    TTestHttpServer proxy(Always(TTestHttpServer::Response(502, "")));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    // no_proxy is covered too, because an exemption for localhost in the surrounding environment
    // would hide a client that does use the proxy variables.
    const ScopedEnv env[]
        = { { "https_proxy", proxyUrl.c_str() }, { "HTTPS_PROXY", proxyUrl.c_str() }, { "all_proxy", proxyUrl.c_str() },
              { "ALL_PROXY", proxyUrl.c_str() }, { "no_proxy", nullptr }, { "NO_PROXY", nullptr } };
    TestServer main;
    const int mainPort = main.Start(0, [&](THTTPSServerListeningThread& listener) {
        listener.SetUserName("owner");
        listener.SetCertificate(m_localhost);
    });
    ASSERT_NE(mainPort, 0);
    THTTPClientOptions options = RegistrationClientOptions(mainPort);
    options.extraCaFile = m_caFile;
    // The stub is set although it must not be asked: a query would be recorded there and fail the
    // check below.
    options.dnsServers = m_dns->Address();
    HTTPClient client(options);
    const std::string url = "https://localhost:" + std::to_string(mainPort) + RegistrationTarget("bob", 51000);
    EXPECT_EQ(client.Get(url, "", nullptr), 0) << "the main instance answers nothing";
    // Status 0 alone could also mean that nothing arrived, so the main instance's own list shows
    // that the registration took effect.
    EXPECT_NE(DumpJson(main.listener->GetInstancesJSON()).find(R"({"user":"bob","port":51000})"), std::string::npos);
    EXPECT_EQ(m_dns->Queries(), std::vector<std::string> {});
    EXPECT_EQ(proxy.Connections(), 0);
}

TEST_F(HTTPClientTest, DownloadOptionsAllowWhatTheFolderCanHold)
{
    const std::string body(3 * 1024 * 1024, 'd');
    TTestHttpServer server(Always(TTestHttpServer::Response(200, body)));
    const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/file.pdf";
    struct TCase {
        const char* name;
        std::string folder;
        // The server answers 200 in both cases; for a folder that does not exist, the 0 comes from
        // the options made for it.
        int status;
    } cases[] = {
        { "temporary folder", m_dir, 200 },
        { "folder that cannot be examined", m_dir + "/missing", 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        THTTPClientOptions options = DownloadClientOptions(c.folder);
        options.dnsServers = m_dns->Address();
        EXPECT_EQ(options.totalTimeoutMs, 120000) << "a download ends within two minutes";
        EXPECT_EQ(options.minBytesPerSecond, 1024) << "and at least 1 KiB a second over the no-progress time-out";
        TMemoryStream output;
        EXPECT_EQ(HTTPClient(options).Get(url, "", &output), c.status);
        EXPECT_EQ(output.Data().size(), c.status ? body.size() : 0u);
    }
}

TEST_F(HTTPClientTest, ProxyAuthenticationFollowsTheSettingExactly)
{
    struct TCase {
        std::string auth;
        int status;
        bool credentialsSent;
    } cases[] = {
        { "BASIC", 200, true },
        { "DIGEST", 200, true },
        { "NTLM", 200, true },
        { "ntlm", 407, false },
        { "Basic", 407, false },
        { "", 407, false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("ProxyAuth \"" + c.auth + "\"");
        // The scheme the proxy wants is the one the case names, whatever its case.
        std::string wanted = c.auth;
        // The proxy wants the upper-case scheme, so for "ntlm" and "Basic" it would accept proper
        // credentials. The 407 then comes from the client, which takes only the exact spelling and
        // sends nothing otherwise.
        for (char& ch : wanted)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        TTestHttpServer proxy(ProxyWanting(wanted.empty() ? "BASIC" : wanted));
        TMemoryStream output;
        // Names under .invalid never resolve, so an answer for print.invalid can only come from
        // the proxy.
        const int status = HTTPClient(Options({ "127.0.0.1", proxy.Port(), kProxyUser, kProxyPassword, c.auth }))
                               .Get("http://print.invalid:8080/file.pdf", "?x=1", &output);
        EXPECT_EQ(status, c.status);
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        bool anyCredentials = false;
        // The proxy may see a request without credentials first and the answer to its challenge
        // next, so one request with the header is enough.
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, "http://print.invalid:8080/file.pdf?x=1");
            anyCredentials = anyCredentials || request.HasHeader("Proxy-Authorization");
        }
        EXPECT_EQ(anyCredentials, c.credentialsSent);
        if (c.status == 200) {
            EXPECT_EQ(output.Data(), "answered by the proxy");
        }
    }
}

TEST_F(HTTPClientTest, HttpsGoesThroughTheProxyTunnel)
{
    for (const std::string scheme : { "BASIC", "DIGEST" }) {
        SCOPED_TRACE(scheme);
        TTestHttpServer server(Always(TTestHttpServer::Response(200, "tunnelled body")), &m_localhost);
        TTestHttpServer proxy(ProxyWanting(scheme, server.Port()));
        TMemoryStream output;
        const std::string authority = "localhost:" + std::to_string(server.Port());
        EXPECT_EQ(HTTPClient(Options({ "127.0.0.1", proxy.Port(), kProxyUser, kProxyPassword, scheme }))
                      .Get("https://" + authority + "/doc", "", &output),
            200);
        EXPECT_EQ(output.Data(), "tunnelled body");
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        for (const auto& request : requests) {
            // The proxy must see nothing but CONNECT: the path /doc belongs inside the tunnel,
            // where only the server reads it.
            EXPECT_EQ(request.method, "CONNECT");
            EXPECT_EQ(request.target, authority);
        }
        // Only the last request is checked, because Digest needs the nonce from a 407 before it
        // can answer.
        EXPECT_TRUE(HasValidProxyCredentials(requests.back(), scheme));
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].target, "/doc");
    }
}

TEST_F(HTTPClientTest, WithoutProxySettingsTheEnvironmentProxyIsNotUsed)
{
    TTestHttpServer proxy(ProxyWanting("BASIC"));
    TTestHttpServer server(Always(TTestHttpServer::Response(200, "direct")));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    // Upper-case HTTP_PROXY is not listed, as libcurl does not read it.
    const char* names[] = { "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy" };
    for (const char* name : names)
        setenv(name, proxyUrl.c_str(), 1);
    TMemoryStream output;
    const int status
        = HTTPClient(Options()).Get("http://localhost:" + std::to_string(server.Port()) + "/", "", &output);
    for (const char* name : names)
        unsetenv(name);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(output.Data(), "direct");
    // This is the deciding check: a client that tried the proxy and then went direct would also
    // return "direct".
    EXPECT_EQ(proxy.Connections(), 0);
}

// libcurl maps "*.localhost" to 127.0.0.1 without asking any resolver, so the first attempt
// fails there without DNS traffic; the servers wait on 127.0.0.2, which only the stub names.
TEST_F(HTTPClientTest, SecondAttemptResolvesThroughOurOwnDns)
{
    const TCertificateWithKey named = MakeSignedBy(m_ca, "print.localhost", { "print.localhost" });
    const TCertificateWithKey otherName = MakeSignedBy(m_ca, "other.localhost", { "other.localhost" });
    // With the wrong certificate the connection is opened and then refused in the handshake, hence
    // status 0 with 1 connection. With an unknown name there is no address to connect to, hence 0
    // connections.
    struct TCase {
        const char* name;
        const TCertificateWithKey* certificate;
        std::map<std::string, std::string> dns;
        int status;
        int connections;
    } cases[] = {
        { "name resolved by the stub", &named, { { "print.localhost", "127.0.0.2" } }, 200, 1 },
        { "certificate names another host", &otherName, { { "print.localhost", "127.0.0.2" } }, 0, 1 },
        { "name unknown to the stub", &named, {}, 0, 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TServerBehindLoopbackTwo target(Always(TTestHttpServer::Response(200, "found by name")), c.certificate);
        ASSERT_GE(target.blocker, 0);
        TTestDnsServer dns(c.dns);
        THTTPClientOptions options = Options();
        // Replaces the fixture's stub, which knows only "localhost".
        options.dnsServers = dns.Address();
        TMemoryStream output;
        const std::string url = "https://print.localhost:" + std::to_string(target.server->Port()) + "/doc";
        EXPECT_EQ(HTTPClient(options).Get(url, "", &output), c.status);
        EXPECT_EQ(output.Data(), c.status ? "found by name" : "");
        // One query in all: the first attempt asks nobody, and the second asks once.
        EXPECT_EQ(dns.Queries(), std::vector<std::string> { "print.localhost" });
        EXPECT_EQ(target.server->Connections(), c.connections);
        if (c.status) {
            ASSERT_EQ(target.server->Requests().size(), 1u);
            // The connection goes to the address from the stub, but the Host header must keep the
            // name from the URL.
            EXPECT_EQ(target.server->Requests()[0].Header("Host"),
                "print.localhost:" + std::to_string(target.server->Port()));
        }
    }
}

TEST_F(HTTPClientTest, SecondAttemptResolvesTheProxyNameThroughOurOwnDns)
{
    TServerBehindLoopbackTwo proxy(ProxyWanting("BASIC"), nullptr);
    ASSERT_GE(proxy.blocker, 0);
    // The stub knows the proxy but not print.invalid; the proxy gets that name unresolved, so it
    // must not appear among the queries.
    TTestDnsServer dns(std::map<std::string, std::string> { { "proxy.localhost", "127.0.0.2" } });
    THTTPClientOptions options
        = Options({ "proxy.localhost", proxy.server->Port(), kProxyUser, kProxyPassword, "BASIC" });
    options.dnsServers = dns.Address();
    TMemoryStream output;
    EXPECT_EQ(HTTPClient(options).Get("http://print.invalid/file", "", &output), 200);
    EXPECT_EQ(output.Data(), "answered by the proxy");
    EXPECT_EQ(dns.Queries(), std::vector<std::string> { "proxy.localhost" });
}

// A server check that notes every server it is asked about ("host port address") and refuses
// the addresses that refuses names.
struct TRecordingCheck {
    // Must be set before a check runs, since calling an empty std::function throws.
    std::function<bool(const sockaddr&)> refuses;
    std::vector<std::string> asked;

    // The returned function points at this object, so the object must stay in place and outlive
    // the client that uses it.
    std::function<std::string(const std::string&, int, const sockaddr&)> Check()
    {
        return [this](const std::string& host, int port, const sockaddr& address) {
            const std::string at = AddressText(address);
            // Noted before the decision, so refused addresses are recorded too.
            asked.push_back(host + " " + std::to_string(port) + " " + at);
            // An empty text lets the connection go on; any other text refuses it and becomes the
            // client's LastError.
            return refuses(address) ? "refused " + at : std::string();
        };
    }
};

TEST_F(HTTPClientTest, ServerCheckDecidesEachAddressReallyConnected)
{
    // A name that only our DNS stub resolves: the first attempt reaches the blocker on
    // 127.0.0.1, the second the address the stub gave, which the check refuses before connecting.
    TServerBehindLoopbackTwo named(Always(TTestHttpServer::Response(200, "found by name")), nullptr);
    ASSERT_GE(named.blocker, 0);
    TTestDnsServer dns(std::map<std::string, std::string> { { "print.localhost", "127.0.0.2" } });
    TRecordingCheck check { [](const sockaddr& address) { return AddressText(address) == "127.0.0.2"; }, {} };
    THTTPClientOptions options = Options();
    options.dnsServers = dns.Address();
    options.serverCheck = check.Check();
    HTTPClient client(options);
    const std::string port = std::to_string(named.server->Port());
    TMemoryStream output;
    EXPECT_EQ(client.Get("http://print.localhost:" + port + "/doc", "", &output), 0);
    EXPECT_EQ(client.LastError(), "refused 127.0.0.2");
    EXPECT_EQ(output.Data(), "");
    EXPECT_EQ(named.server->Connections(), 0);
    // Looks at the last entry because the check was also asked during the first attempt.
    EXPECT_EQ(check.asked.back(), "print.localhost " + port + " 127.0.0.2");

    // A redirect is checked again, with the target's host, before its connection is opened.
    TTestHttpServer first(Always(
        TTestHttpServer::Response(302, "", "Location: http://127.0.0.2:" + port + "/moved\r\n", /*keepAlive=*/true)));
    // The same client and check go on to the redirect, so the old entries must go before front()
    // and back() are read.
    check.asked.clear();
    const std::string firstPort = std::to_string(first.Port());
    EXPECT_EQ(client.Get("http://localhost:" + firstPort + "/doc", "", &output), 0);
    EXPECT_EQ(client.LastError(), "refused 127.0.0.2");
    // A second attempt would have asked for /doc again, so one request shows that a refusal ends
    // the matter.
    EXPECT_EQ(first.Requests().size(), 1u);
    EXPECT_EQ(named.server->Connections(), 0);
    ASSERT_FALSE(check.asked.empty());
    // Compares only the beginning, as localhost may stand for an IPv4 or an IPv6 address.
    EXPECT_EQ(check.asked.front().rfind("localhost " + firstPort + " ", 0), 0u);
    EXPECT_EQ(check.asked.back(), "127.0.0.2 " + port + " 127.0.0.2");
}

TEST_F(HTTPClientTest, ThroughAProxyTheCheckSeesNumericAndLocalhostHosts)
{
    // The redirect to a private address tests that the check also covers a target the proxy's
    // answer names, not just the first URL.
    TTestHttpServer proxy([](const TTestHttpRequest& request) {
        if (request.target == "http://print.invalid/moves")
            return TTestHttpReply { TTestHttpServer::Response(
                302, "", "Location: http://10.1.2.3/secret\r\n", /*keepAlive=*/true) };
        return TTestHttpReply { TTestHttpServer::Response(200, "answered by the proxy", "", /*keepAlive=*/true) };
    });
    const struct {
        const char* url;
        int status;
        // For a refused first URL this is 0: the refusal comes before anything reaches the proxy.
        // For /moves it is 1, as the redirect is stopped before a second request.
        size_t proxyRequests;
        std::vector<std::string> asked;
    } cases[] = {
        { "http://127.0.0.1:9/secret", 0, 0, { "127.0.0.1 9 127.0.0.1" } },
        { "http://localhost:9/secret", 0, 0, { "localhost 9 127.0.0.1" } },
        { "http://[::1]:9/secret", 0, 0, { "[::1] 9 ::1" } },
        // A name goes to the proxy, which resolves it.
        { "http://print.invalid/doc", 200, 1, {} },
        { "http://print.invalid/moves", 0, 1, { "10.1.2.3 80 10.1.2.3" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // One proxy serves all the cases and its list of requests grows, so each case counts from
        // here.
        const size_t before = proxy.Requests().size();
        TRecordingCheck check { IsLocalNetworkAddress, {} };
        THTTPClientOptions options = Options({ "127.0.0.1", proxy.Port(), "", "", "" });
        options.serverCheck = check.Check();
        HTTPClient client(options);
        TMemoryStream output;
        EXPECT_EQ(client.Get(c.url, "", &output), c.status);
        // A prefix at position 0 shows that the check refused the request; on success LastError
        // holds no such text and rfind gives npos.
        EXPECT_EQ(client.LastError().rfind("refused ", 0), c.status ? std::string::npos : 0u) << client.LastError();
        EXPECT_EQ(proxy.Requests().size() - before, c.proxyRequests);
        EXPECT_EQ(check.asked, c.asked);
    }
}

} // namespace
