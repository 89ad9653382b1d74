#pragma once

#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>

namespace pb {

/// Owning handles for OpenSSL objects.
struct OpenSslDeleter {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter>;

/// A certificate with its private key.
struct TCertificateWithKey {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

/// The TLS rules of our server, applied to context before its first connection: TLS 1.2 or
/// newer; in TLS 1.2 only ephemeral elliptic-curve key exchange (ECDHE, forward secrecy) with
/// AEAD ciphers (AES-GCM, ChaCha20-Poly1305), so no static-RSA and no CBC suite is ever agreed;
/// TLS 1.3 keeps OpenSSL's suites; no renegotiation. False when OpenSSL refuses a setting (its
/// reason is then on OpenSSL's error queue). Reentrant (touches only context).
bool ApplyServerTlsPolicy(SSL_CTX* context);

/// The text of the newest error on OpenSSL's error queue (which it empties), or fallback.
std::string TakeOpenSslError(const std::string& fallback);

} // namespace pb
