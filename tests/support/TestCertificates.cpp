/*
 * Makes X.509 certificates with their private keys in memory for tests, and turns certificates
 * into what tests consume: files and Base64 CMS envelopes. Self-signed RSA pairs are kept as DER
 * in a process-wide cache and decoded afresh for each caller, while EC certificates are generated
 * on each call by one shared builder. A CA pair must exist before anything can be signed by it,
 * because the issuer's name, key identifier and private key are read from it.
 */
#include "TestCertificates.h"

#include "core/Base64.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace pb::test {

TCertificateWithKey MakeSelfSigned(const std::string& commonName)
{
    // The cache holds DER bytes, not OpenSSL objects, so each caller gets a certificate and key of
    // its own to free. The lock stays held during generation, so two threads asking for the same
    // name cannot make two different keys.
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, std::string>> cache; // cn -> DER cert, DER key
    std::lock_guard guard(lock);
    auto it = cache.find(commonName);
    if (it == cache.end()) {
        EvpPkeyPtr key(EVP_RSA_gen(2048));
        X509Ptr cert(X509_new());
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Starting an hour in the past keeps the certificate valid for a peer whose clock runs
        // slightly behind.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        // Issuer equal to subject, together with signing by its own key, is what makes the
        // certificate self-signed.
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), key.get());
        if (!key || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            throw std::runtime_error("cannot make a test certificate");
        // Given a null pointer, the i2d functions allocate the output themselves. The strings
        // below copy the bytes, after which the buffers go back through OPENSSL_free.
        unsigned char* certDer = nullptr;
        const int certLen = i2d_X509(cert.get(), &certDer);
        unsigned char* keyDer = nullptr;
        const int keyLen = i2d_PrivateKey(key.get(), &keyDer);
        it = cache
                 .emplace(commonName,
                     std::make_pair(std::string(reinterpret_cast<char*>(certDer), certLen),
                         std::string(reinterpret_cast<char*>(keyDer), keyLen)))
                 .first;
        OPENSSL_free(certDer);
        OPENSSL_free(keyDer);
    }
    // The d2i functions advance the pointer they are given, so they get local pointers into the
    // cached strings.
    const auto* certBytes = reinterpret_cast<const unsigned char*>(it->second.first.data());
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(it->second.second.data());
    TCertificateWithKey out;
    out.certificate.reset(d2i_X509(nullptr, &certBytes, static_cast<long>(it->second.first.size())));
    out.key.reset(d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(it->second.second.size())));
    return out;
}

namespace {

// Parses value in OpenSSL's configuration syntax and appends the result to cert. X509_add_ext
// stores a copy, so the parsed extension is still freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates behind computed values: "hash" needs the subject's
    // public key, "keyid" the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1)
        throw std::runtime_error("cannot add a test certificate extension");
    X509_EXTENSION_free(ext);
}

// A certificate for key with subject commonName, signed by issuerKey; issuer null: self-signed.
TCertificateWithKey MakeCertificate(const std::string& commonName, const TCertificateWithKey* issuer,
    const std::vector<std::pair<int, std::string>>& extensions)
{
    // One counter serves all issuers, so certificates from one CA never share a serial number;
    // atomic because tests may call from several threads.
    static std::atomic<long> serial { 100 };
    TCertificateWithKey out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.certificate.reset(X509_new());
    X509* cert = out.certificate.get();
    if (!out.key || !cert)
        throw std::runtime_error("cannot make a test certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Without an issuer the certificate stands in as its own, so its subject name must be set
    // before this point.
    X509* issuerCert = issuer ? issuer->certificate.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    X509_set_pubkey(cert, out.key.get());
    // Extensions come after the public key, which "hash" reads, and before signing, because the
    // signature covers them.
    for (const auto& [nid, value] : extensions)
        AddExtension(cert, issuerCert, nid, value);
    if (X509_sign(cert, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
    return out;
}

} // namespace

TCertificateWithKey MakeTestCa(const std::string& commonName)
{
    // The subject key identifier is required here: MakeSignedBy asks for "keyid:always", which
    // fails when the CA has none.
    return MakeCertificate(commonName, nullptr,
        { { NID_basic_constraints, "critical,CA:TRUE" }, { NID_key_usage, "critical,keyCertSign,cRLSign" },
            { NID_subject_key_identifier, "hash" } });
}

TCertificateWithKey MakeSignedBy(
    const TCertificateWithKey& ca, const std::string& commonName, const std::vector<std::string>& dnsNames)
{
    // Builds OpenSSL's list form: "a.test" and "b.test" give "DNS:a.test,DNS:b.test". An empty
    // list leaves the extension out altogether.
    std::string san;
    for (const std::string& dns : dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    std::vector<std::pair<int, std::string>> extensions { { NID_basic_constraints, "critical,CA:FALSE" },
        { NID_key_usage, "critical,digitalSignature" }, { NID_ext_key_usage, "serverAuth" },
        { NID_authority_key_identifier, "keyid:always" } };
    if (!san.empty())
        extensions.emplace_back(NID_subject_alt_name, san);
    return MakeCertificate(commonName, &ca, extensions);
}

void WriteCertificateFile(X509* certificate, const std::string& path, bool der)
{
    // Binary mode suits both forms, and both writers return 1 on success, so one comparison covers
    // either choice.
    BioPtr file(BIO_new_file(path.c_str(), "wb"));
    if (!file || (der ? i2d_X509_bio(file.get(), certificate) : PEM_write_bio_X509(file.get(), certificate)) != 1)
        throw std::runtime_error("cannot write a test certificate file");
}

std::string EnvelopeFor(X509* recipient, const std::string& plaintext)
{
    STACK_OF(X509)* recipients = sk_X509_new_null();
    // Pushing takes no reference, and sk_X509_free below releases the stack alone, so recipient
    // still belongs to the caller.
    sk_X509_push(recipients, recipient);
    BioPtr in(BIO_new_mem_buf(plaintext.data(), static_cast<int>(plaintext.size())));
    // CMS_BINARY encrypts the bytes exactly as given; without it the content would be treated as
    // text and its line ends converted to CRLF.
    CmsPtr cms(CMS_encrypt(recipients, in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    sk_X509_free(recipients);
    if (!cms)
        throw std::runtime_error("CMS_encrypt failed");
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return EncodeBase64(bytes);
}

} // namespace pb::test
