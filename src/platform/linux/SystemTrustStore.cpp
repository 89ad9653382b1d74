#include "platform/linux/SystemTrustStore.h"

#include "certificates/Certificates.h"
#include "core/FileUtils.h"
#include "platform/linux/Process.h"

#include <stdexcept>

namespace pb {

SystemTrustStore::SystemTrustStore(TSystemTrustStoreConfig config)
    : m_config(std::move(config))
{
    if (m_config.fileName.empty() || m_config.fileName.find('/') != std::string::npos)
        throw std::invalid_argument("The system store needs a plain file name");
}

void SystemTrustStore::Install(const std::string& caPemFile)
{
    // Re-encoded from the parsed certificate, so only one certificate (and never a key that
    // might sit in the same file) reaches the system folder.
    X509Ptr cert = ReadCertificateFile(caPemFile);
    if (!cert)
        throw std::runtime_error("No certificate in \"" + caPemFile + "\"");
    MakeFolders(m_config.localCertsFolder, 0755);
    WriteFileAtomically(InstalledFile(), CertificateToPem(cert.get()), 0644);

    std::vector<std::string> args { m_config.program, "--localcertsdir", m_config.localCertsFolder };
    args.insert(args.end(), m_config.extraArguments.begin(), m_config.extraArguments.end());
    TProcessOptions options;
    options.environment = m_config.environment;
    const TProcessResult r = RunProcess(args, options);
    if (!r.Succeeded())
        throw std::runtime_error(m_config.program + " failed: " + r.output);
}

bool SystemTrustStore::IsInstalled(const std::string& caPemFile) const
{
    X509Ptr wanted = ReadCertificateFile(caPemFile);
    X509Ptr found = ReadCertificateFile(InstalledFile());
    return wanted && found && X509_cmp(wanted.get(), found.get()) == 0;
}

} // namespace pb
