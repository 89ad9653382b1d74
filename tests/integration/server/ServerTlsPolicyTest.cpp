// The server's TLS rules as a client sees them: which protocol versions and suites a handshake
// with the real listener agrees on. The refusals are checked with ClientHello messages written
// byte by byte, so that what is offered does not depend on which suites this machine's OpenSSL
// (its build or its system-wide configuration) lets a client offer.

#include "TestServer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace pb;
using namespace pb::test;

namespace {

// A TCP connection to 127.0.0.1:port with 5 s timeouts both ways; -1 when it cannot be made.
int ConnectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Put16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutExtension(std::vector<uint8_t>& out, uint16_t type, const std::vector<uint8_t>& body)
{
    Put16(out, type);
    Put16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// A TLS 1.2-style ClientHello record (RFC 5246 7.4.1.2) with client_version version, the given
// suites, no compression, and the extensions an ECDHE handshake with an RSA certificate needs:
// server_name "localhost", supported_groups x25519/P-256/P-384, ec_point_formats uncompressed and
// signature_algorithms with RSA and ECDSA over SHA-256/384 (RFC 8422, RFC 8446 4.2.3).
std::vector<uint8_t> ClientHello(uint16_t version, const std::vector<uint16_t>& suites)
{
    std::vector<uint8_t> body;
    Put16(body, version);
    for (int i = 0; i < 32; ++i)
        body.push_back(static_cast<uint8_t>(i * 7 + 1));
    body.push_back(0); // no session id
    Put16(body, suites.size() * 2);
    for (const uint16_t suite : suites)
        Put16(body, suite);
    body.insert(body.end(), { 1, 0 }); // the null compression method only

    std::vector<uint8_t> extensions;
    const std::string host = "localhost";
    std::vector<uint8_t> serverName;
    Put16(serverName, host.size() + 3);
    serverName.push_back(0); // host_name
    Put16(serverName, host.size());
    serverName.insert(serverName.end(), host.begin(), host.end());
    PutExtension(extensions, 0x0000, serverName);
    PutExtension(extensions, 0x000a, { 0, 6, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x18 });
    PutExtension(extensions, 0x000b, { 1, 0 });
    PutExtension(extensions, 0x000d, { 0, 12, 0x08, 0x04, 0x08, 0x05, 0x04, 0x01, 0x05, 0x01, 0x04, 0x03, 0x05, 0x03 });
    Put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());

    std::vector<uint8_t> record { 0x16, 0x03, 0x01 };
    Put16(record, body.size() + 4);
    record.push_back(1); // client_hello
    record.push_back(0);
    Put16(record, body.size());
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

bool ReadExactly(int fd, uint8_t* out, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::recv(fd, out + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// What the server sent first in answer to a ClientHello: a ServerHello (its version and the suite
// it chose) or an alert (its description); neither when it closed or sent something else.
struct TServerAnswer {
    bool serverHello = false;
    uint16_t version = 0;
    uint16_t suite = 0;
    int alert = -1;
};

TServerAnswer AnswerToClientHello(int port, uint16_t version, const std::vector<uint16_t>& suites)
{
    TServerAnswer answer;
    const int fd = ConnectToLoopback(port);
    if (fd < 0)
        return answer;
    const std::vector<uint8_t> hello = ClientHello(version, suites);
    uint8_t header[5];
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())
        && ReadExactly(fd, header, sizeof header)) {
        std::vector<uint8_t> payload((header[3] << 8) | header[4]);
        if (ReadExactly(fd, payload.data(), payload.size())) {
            if (header[0] == 0x15 && payload.size() == 2)
                answer.alert = payload[1];
            // server_hello: type, 3-byte length, server_version, 32-byte random, session id, suite.
            if (header[0] == 0x16 && payload.size() >= 39 && payload[0] == 2) {
                const size_t suiteAt = 39 + payload[38];
                if (payload.size() >= suiteAt + 2) {
                    answer.serverHello = true;
                    answer.version = static_cast<uint16_t>((payload[4] << 8) | payload[5]);
                    answer.suite = static_cast<uint16_t>((payload[suiteAt] << 8) | payload[suiteAt + 1]);
                }
            }
        }
    }
    ::close(fd);
    return answer;
}

constexpr int kHandshakeFailure = 40; // RFC 5246 7.2.2
constexpr int kProtocolVersion = 70;

TEST(ServerTlsPolicyTest, OnlyForwardSecretAeadSuitesInTls12AndTls13AsItIs)
{
    TestServer server;
    const int port = server.Start();
    ASSERT_NE(port, 0);
    // IANA suite numbers (RFC 5246, 5288, 5289, 7905).
    constexpr uint16_t kRsaAes128Sha = 0x002f, kRsaAes256GcmSha384 = 0x009d, kDheRsaAes128GcmSha256 = 0x009e,
                       kDheRsaAes256GcmSha384 = 0x009f, kDheRsaChacha20 = 0xccaa, kEcdheRsaAes128Sha = 0xc013,
                       kEcdheRsaAes256Sha384 = 0xc028, kEcdheRsaAes128GcmSha256 = 0xc02f,
                       kEcdheRsaAes256GcmSha384 = 0xc030, kEcdheRsaChacha20 = 0xcca8;
    struct TCase {
        const char* name;
        uint16_t version;
        std::vector<uint16_t> suites;
        int alert; // 0: the server agrees
    } cases[] = {
        { "static RSA with CBC and SHA-1", 0x0303, { kRsaAes128Sha }, kHandshakeFailure },
        { "static RSA with AES-GCM", 0x0303, { kRsaAes256GcmSha384 }, kHandshakeFailure },
        { "ECDHE with CBC and SHA-1", 0x0303, { kEcdheRsaAes128Sha }, kHandshakeFailure },
        { "ECDHE with CBC and SHA-384", 0x0303, { kEcdheRsaAes256Sha384 }, kHandshakeFailure },
        { "finite-field DHE with AES-GCM", 0x0303, { kDheRsaAes128GcmSha256, kDheRsaAes256GcmSha384 },
            kHandshakeFailure },
        { "finite-field DHE with ChaCha20-Poly1305", 0x0303, { kDheRsaChacha20 }, kHandshakeFailure },
        { "TLS 1.1", 0x0302, { kEcdheRsaAes128Sha, kRsaAes128Sha }, kProtocolVersion },
        { "TLS 1.0", 0x0301, { kEcdheRsaAes128Sha, kRsaAes128Sha }, kProtocolVersion },
        { "ECDHE with AES-128-GCM", 0x0303, { kEcdheRsaAes128GcmSha256 }, 0 },
        { "ECDHE with AES-256-GCM", 0x0303, { kEcdheRsaAes256GcmSha384 }, 0 },
        { "ECDHE with ChaCha20-Poly1305", 0x0303, { kEcdheRsaChacha20 }, 0 },
        { "the refused suites first", 0x0303,
            { kRsaAes128Sha, kRsaAes256GcmSha384, kDheRsaAes128GcmSha256, kDheRsaChacha20, kEcdheRsaAes128Sha,
                kEcdheRsaAes256Sha384, kEcdheRsaChacha20, kEcdheRsaAes256GcmSha384 },
            0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TServerAnswer answer = AnswerToClientHello(port, c.version, c.suites);
        if (c.alert != 0) {
            EXPECT_FALSE(answer.serverHello) << std::hex << answer.suite;
            EXPECT_EQ(answer.alert, c.alert);
            continue;
        }
        ASSERT_TRUE(answer.serverHello) << "alert " << answer.alert;
        EXPECT_EQ(answer.version, 0x0303);
        EXPECT_TRUE(answer.suite == kEcdheRsaAes128GcmSha256 || answer.suite == kEcdheRsaAes256GcmSha384
            || answer.suite == kEcdheRsaChacha20)
            << std::hex << answer.suite;
        EXPECT_NE(std::find(c.suites.begin(), c.suites.end(), answer.suite), c.suites.end());
    }
}

// A whole handshake with an OpenSSL client offering the given versions and suites (empty: the
// library's TLS 1.3 suites); groups and signature algorithms are set too, so that a system-wide
// OpenSSL configuration changes nothing the client offers. The server certificate is not checked.
struct THandshake {
    bool agreed = false;
    std::string version;
    std::string suite;
};

THandshake Handshake(int port, int minVersion, int maxVersion, const char* tls12Suites, const char* tls13Suites)
{
    THandshake out;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const bool configured = context != nullptr && SSL_CTX_set_min_proto_version(context, minVersion) == 1
        && SSL_CTX_set_max_proto_version(context, maxVersion) == 1 && SSL_CTX_set_cipher_list(context, tls12Suites) == 1
        && SSL_CTX_set_ciphersuites(context,
               *tls13Suites ? tls13Suites
                            : "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256")
            == 1
        && SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384") == 1
        && SSL_CTX_set1_sigalgs_list(context, "RSA-PSS+SHA256:RSA+SHA256:ECDSA+SHA256:RSA-PSS+SHA384:RSA+SHA384") == 1;
    const int fd = configured ? ConnectToLoopback(port) : -1;
    if (!configured)
        ADD_FAILURE() << "the client refused its settings " << tls12Suites << " " << tls13Suites;
    if (fd >= 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        if (SSL_connect(ssl) == 1) {
            out.agreed = true;
            out.version = SSL_get_version(ssl);
            out.suite = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(context);
    return out;
}

TEST(ServerTlsPolicyTest, OpenSslClientsCompleteTls12AndTls13Handshakes)
{
    TestServer server;
    const int port = server.Start();
    ASSERT_NE(port, 0);
    struct TCase {
        const char* name;
        int minVersion;
        int maxVersion;
        const char* tls12Suites;
        const char* tls13Suites;
        const char* version;
    } cases[] = {
        { "TLS 1.2, ECDHE with AES-128-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "",
            "TLSv1.2" },
        { "TLS 1.2 with every suite of the client's library", TLS1_2_VERSION, TLS1_2_VERSION,
            "ALL:COMPLEMENTOFALL:@SECLEVEL=0", "", "TLSv1.2" },
        { "TLS 1.2 or 1.3", TLS1_2_VERSION, TLS1_3_VERSION, "ECDHE+AESGCM", "", "TLSv1.3" },
        { "TLS 1.3 with AES-128-GCM only", TLS1_3_VERSION, TLS1_3_VERSION, "ECDHE+AESGCM", "TLS_AES_128_GCM_SHA256",
            "TLSv1.3" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const THandshake result = Handshake(port, c.minVersion, c.maxVersion, c.tls12Suites, c.tls13Suites);
        ASSERT_TRUE(result.agreed);
        EXPECT_EQ(result.version, c.version);
        if (c.maxVersion == TLS1_2_VERSION) {
            EXPECT_EQ(result.suite.rfind("ECDHE-", 0), 0u) << result.suite;
            EXPECT_TRUE(
                result.suite.find("GCM") != std::string::npos || result.suite.find("CHACHA20") != std::string::npos)
                << result.suite;
        }
        if (*c.tls13Suites) {
            EXPECT_EQ(result.suite, c.tls13Suites);
        }
    }
}

} // namespace
