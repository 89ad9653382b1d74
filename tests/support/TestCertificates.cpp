#include "TestCertificates.h"

#include "core/Base64.h"

#include <map>
#include <mutex>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdexcept>

namespace pb::test {

TCertificateWithKey MakeSelfSigned(const std::string& commonName)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, std::string>> cache;  // cn -> DER cert, DER key
    std::lock_guard guard(lock);
    auto it = cache.find(commonName);
    if (it == cache.end()) {
        EvpPkeyPtr key(EVP_RSA_gen(2048));
        X509Ptr cert(X509_new());
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), key.get());
        if (!key || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            throw std::runtime_error("cannot make a test certificate");
        unsigned char* certDer = nullptr;
        const int certLen = i2d_X509(cert.get(), &certDer);
        unsigned char* keyDer = nullptr;
        const int keyLen = i2d_PrivateKey(key.get(), &keyDer);
        it = cache.emplace(commonName, std::make_pair(std::string(reinterpret_cast<char*>(certDer), certLen),
                                                      std::string(reinterpret_cast<char*>(keyDer), keyLen)))
                 .first;
        OPENSSL_free(certDer);
        OPENSSL_free(keyDer);
    }
    const auto* certBytes = reinterpret_cast<const unsigned char*>(it->second.first.data());
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(it->second.second.data());
    TCertificateWithKey out;
    out.certificate.reset(d2i_X509(nullptr, &certBytes, static_cast<long>(it->second.first.size())));
    out.key.reset(d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(it->second.second.size())));
    return out;
}

std::string EnvelopeFor(X509* recipient, const std::string& plaintext)
{
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient);
    BioPtr in(BIO_new_mem_buf(plaintext.data(), static_cast<int>(plaintext.size())));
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
