#pragma once

#include "core/OpenSsl.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace pb {

/// A value a page encrypted for its session that cannot be decrypted; what() is the whole text of
/// the error reply.
class EDecryptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The session certificate of one connection and the decryption of what a page encrypts for it
/// (the passwords of print-job files). The certificate is absent until the "session_certificate"
/// operation makes one; once set it stays for the object's life. Any thread.
class TSessionCrypto {
public:
    /// The session certificate with its key, or null. Once set it never changes, so the pointer
    /// stays valid for the object's life.
    const TCertificateWithKey* SessionCertificate() const;
    /// Keeps certificate when there is no session certificate yet; otherwise drops it.
    void SetSessionCertificate(TCertificateWithKey certificate);
    /// Decrypts Base64 text (characters outside the alphabet skipped) of a CMS enveloped-data
    /// message (RFC 5652) with the session certificate and returns its content. Every failure (no
    /// session certificate, bad Base64, no enveloped data, no matching recipient) throws
    /// EDecryptError "Decrypting File Password: Could not decrypt the message. \r\n<kind>: <message>".
    std::string DecryptMessage(const std::string& text) const;

private:
    mutable std::mutex m_lock;
    std::unique_ptr<TCertificateWithKey> m_certificate;
};

} // namespace pb
