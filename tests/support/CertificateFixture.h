#pragma once

// Shared pieces of the certificate tests: a temporary folder, one CA per test process (its
// 4096-bit key is the slow part), and the openssl tool as an independent judge.

#include "TempFolder.h"
#include "certificates/Certificates.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "platform/linux/Process.h"

#include <openssl/pem.h>

#include <mutex>
#include <string>
#include <vector>

namespace pb::test {

/// The brand the certificate tests expect.
inline void UseTestBranding()
{
    TBranding& b = MutableBranding();
    b.productName = "Testprint Bridge";
    b.internalName = "TestBridge";
    b.companyName = "Example Devices Ltd.";
    b.shortCompanyName = "Example";
    b.companyCountry = "AR";
}

/// A copy (shared references) of a certificate with its key.
inline TCertificateWithKey Share(const TCertificateWithKey& item)
{
    TCertificateWithKey out;
    if (item.certificate && X509_up_ref(item.certificate.get()) == 1)
        out.certificate.reset(item.certificate.get());
    if (item.key && EVP_PKEY_up_ref(item.key.get()) == 1)
        out.key.reset(item.key.get());
    return out;
}

/// One CA made by CreateCACertificate per test process, with the test brand.
inline TCertificateWithKey SharedCa()
{
    static std::once_flag once;
    static TCertificateWithKey ca;
    std::call_once(once, [] {
        UseTestBranding();
        ca = CreateCACertificate(std::chrono::system_clock::now());
    });
    return Share(ca);
}

/// Writes a vault holding ca.
inline void WriteVault(const TCertificateWithKey& ca, const std::string& path, const std::string& password)
{
    TCertificateStorage storage;
    storage.Add(Share(ca));
    SaveVaultFile(storage, path, password);
}

inline std::string KeyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

/// Runs the openssl tool; env adds variables (passwords go through "env:" so they never show on
/// a command line).
inline TProcessResult Openssl(std::vector<std::string> args, std::vector<std::string> env = {})
{
    args.insert(args.begin(), "openssl");
    TProcessOptions options;
    options.environment = std::move(env);
    return RunProcess(args, options);
}

inline std::string ReadText(const std::string& path)
{
    return ReadWholeFile(path).value_or("");
}

} // namespace pb::test
