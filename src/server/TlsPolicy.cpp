#include "server/TlsPolicy.h"

namespace pb {

bool ApplyServerTlsPolicy(SSL_CTX* context)
{
    // The TLS 1.2 suites of RFC 8422 and RFC 7905 with an ECDSA or RSA certificate; OpenSSL names
    // TLS 1.3 suites apart (SSL_CTX_set_ciphersuites), so this list does not touch them.
    static const char* const kTls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_set_cipher_list(context, kTls12Suites) != 1)
        return false;
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    return true;
}

} // namespace pb
