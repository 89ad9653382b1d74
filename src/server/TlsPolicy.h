#pragma once

#include <openssl/ssl.h>

namespace pb {

/// The TLS rules of our server, applied to context before its first connection: TLS 1.2 or
/// newer; in TLS 1.2 only ephemeral elliptic-curve key exchange (ECDHE, forward secrecy) with
/// AEAD ciphers (AES-GCM, ChaCha20-Poly1305), so no static-RSA and no CBC suite is ever agreed;
/// TLS 1.3 keeps OpenSSL's suites; no renegotiation. False when OpenSSL refuses a setting (its
/// reason is then on OpenSSL's error queue). Reentrant (touches only context).
bool ApplyServerTlsPolicy(SSL_CTX* context);

} // namespace pb
