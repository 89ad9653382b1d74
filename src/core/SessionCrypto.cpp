/*
 * Holds one certificate with its key and decrypts CMS messages with it. Decryption is a chain in
 * which each step needs the one before: certificate, Base64, CMS structure, type check,
 * decryption. A step that fails throws an internal type carrying the name of its kind, and one
 * handler turns that into EDecryptError, so these failures share one wording.
 */
#include "core/SessionCrypto.h"

#include "core/Base64.h"

#include <openssl/err.h>

namespace pb {

namespace {

// A failure of decryption with the name of its kind, as the error reply reports it.
struct DecryptFailure {
    const char* kind;
    std::string message;
};

} // namespace

const TCertificateWithKey* TSessionCrypto::SessionCertificate() const
{
    std::lock_guard guard(m_lock);
    return m_certificate.get();
}

void TSessionCrypto::SetSessionCertificate(TCertificateWithKey certificate)
{
    std::lock_guard guard(m_lock);
    // The first certificate wins. Replacing it would destroy the object that pointers handed out
    // by SessionCertificate still refer to.
    if (!m_certificate)
        m_certificate = std::make_unique<TCertificateWithKey>(std::move(certificate));
}

std::string TSessionCrypto::DecryptMessage(const std::string& text) const
{
    auto attempt = [&]() -> std::string {
        const TCertificateWithKey* session = SessionCertificate();
        if (!session)
            throw DecryptFailure { "ECertificateError", "No session certificate in this connection" };
        const auto bytes = DecodeBase64(text);
        if (!bytes || bytes->empty())
            throw DecryptFailure { "EConvertError", "Invalid Base64 data" };
        // The BIO reads bytes in place without copying them, so bytes must outlive it.
        BioPtr in(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
        CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
        if (!cms)
            throw DecryptFailure { "ECMSError", TakeOpenSslError("Not a CMS message") };
        if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
            throw DecryptFailure { "ECMSError", "The message is not enveloped data" };
        BioPtr out(BIO_new(BIO_s_mem()));
        if (CMS_decrypt(cms.get(), session->key.get(), session->certificate.get(), nullptr, out.get(), 0) != 1)
            throw DecryptFailure { "ECMSError", TakeOpenSslError("No matching recipient") };
        char* data = nullptr;
        const long length = BIO_get_mem_data(out.get(), &data);
        // Copies the content, because data points into memory that out frees on return.
        return std::string(data, static_cast<size_t>(length));
    };
    try {
        return attempt();
    } catch (const DecryptFailure& failure) {
        // Some failures are thrown without reading OpenSSL's queue; clearing it keeps leftover
        // entries from being reported as the reason of a later, unrelated failure on this thread.
        ERR_clear_error();
        throw EDecryptError("Decrypting File Password: Could not decrypt the message. \r\n" + std::string(failure.kind)
            + ": " + failure.message);
    }
}

} // namespace pb
