#pragma once

#include "core/OpenSsl.h"

#include <string>

namespace pb::test {

/// A self-signed RSA certificate for tests (2048 bits; made once per common name and process).
TCertificateWithKey MakeSelfSigned(const std::string& commonName);

/// CMS enveloped data (DER, then Base64) of plaintext for the recipient certificate, as a page
/// would make it.
std::string EnvelopeFor(X509* recipient, const std::string& plaintext);

} // namespace pb::test
