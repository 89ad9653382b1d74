#pragma once

#include "core/OpenSsl.h"

#include <string>
#include <vector>

namespace pb::test {

/// A self-signed RSA certificate for tests (2048 bits; made once per common name and process).
TCertificateWithKey MakeSelfSigned(const std::string& commonName);

/// A new certificate authority for tests (EC P-256, CA:TRUE, keyCertSign), valid for a day.
TCertificateWithKey MakeTestCa(const std::string& commonName);

/// A new TLS server certificate signed by ca, with dnsNames as its subjectAltName DNS entries.
TCertificateWithKey MakeSignedBy(
    const TCertificateWithKey& ca, const std::string& commonName, const std::vector<std::string>& dnsNames);

/// Writes certificate to path as PEM, or as DER when der is set; throws std::runtime_error.
void WriteCertificateFile(X509* certificate, const std::string& path, bool der = false);

/// CMS enveloped data (DER, then Base64) of plaintext for the recipient certificate, as a page
/// would make it.
std::string EnvelopeFor(X509* recipient, const std::string& plaintext);

} // namespace pb::test
