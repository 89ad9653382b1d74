// The server's TLS rules as a client sees them: which protocol versions and suites a handshake
// with the real listener agrees on.

#include "TestServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

struct THandshake {
    bool agreed = false;
    std::string version;
    std::string suite;
};

// One TLS handshake with 127.0.0.1:port offering only the given versions and suites (empty: the
// library's own), as `openssl s_client -tls1_2 -cipher ...` would. The server certificate is not
// checked: only the agreement is of interest here.
THandshake Handshake(
    int port, int minVersion, int maxVersion, const std::string& tls12Suites, const std::string& tls13Suites)
{
    THandshake out;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Level 0, so that the client may offer the old suites whose refusal is under test.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, minVersion);
    SSL_CTX_set_max_proto_version(context, maxVersion);
    if ((!tls12Suites.empty() && SSL_CTX_set_cipher_list(context, tls12Suites.c_str()) != 1)
        || (!tls13Suites.empty() && SSL_CTX_set_ciphersuites(context, tls13Suites.c_str()) != 1)) {
        ADD_FAILURE() << "the client refused the suites " << tls12Suites << tls13Suites;
        SSL_CTX_free(context);
        return out;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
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
    }
    ::close(fd);
    SSL_CTX_free(context);
    return out;
}

TEST(ServerTlsPolicyTest, OnlyForwardSecretAeadSuitesInTls12AndTls13AsItIs)
{
    TestServer server;
    const int port = server.Start();
    ASSERT_NE(port, 0);
    struct TCase {
        const char* name;
        int minVersion;
        int maxVersion;
        std::string tls12Suites;
        std::string tls13Suites;
        bool agreed;
    } cases[] = {
        { "static RSA with CBC and SHA-1", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-SHA", "", false },
        { "static RSA with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "AES256-GCM-SHA384", "", false },
        { "ECDHE with CBC and SHA-1", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", "", false },
        { "ECDHE with CBC and SHA-384", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA384", "", false },
        { "finite-field DHE with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", "", false },
        { "TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "", "", false },
        { "ECDHE with AES-128-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "", true },
        { "ECDHE with AES-256-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", "", true },
        { "ECDHE with ChaCha20-Poly1305", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", "", true },
        { "TLS 1.2 with every suite offered", TLS1_2_VERSION, TLS1_2_VERSION, "ALL:COMPLEMENTOFALL", "", true },
        { "TLS 1.3 default", TLS1_2_VERSION, TLS1_3_VERSION, "", "", true },
        { "TLS 1.3 with AES-128-GCM only", TLS1_3_VERSION, TLS1_3_VERSION, "", "TLS_AES_128_GCM_SHA256", true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const THandshake result = Handshake(port, c.minVersion, c.maxVersion, c.tls12Suites, c.tls13Suites);
        EXPECT_EQ(result.agreed, c.agreed) << result.version << " " << result.suite;
        if (result.agreed && c.maxVersion == TLS1_2_VERSION) {
            EXPECT_EQ(result.version, "TLSv1.2");
            EXPECT_EQ(result.suite.rfind("ECDHE-", 0), 0u) << result.suite;
            EXPECT_TRUE(
                result.suite.find("GCM") != std::string::npos || result.suite.find("CHACHA20") != std::string::npos)
                << result.suite;
        }
        if (c.maxVersion == TLS1_3_VERSION) {
            EXPECT_EQ(result.version, "TLSv1.3");
        }
    }
}

} // namespace
