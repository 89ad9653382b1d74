#include "platform/linux/NssTrustStore.h"

#include "certificates/Certificates.h"
#include "core/FileUtils.h"
#include "platform/linux/Process.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace pb {

namespace {

// certutil keeps asking for nothing when the database has an empty password; the bound only
// guards against a database that certutil cannot deal with.
constexpr int kMaxOlderEntries = 32;

} // namespace

NssTrustStore::NssTrustStore(TNssTrustStoreConfig config)
    : m_config(std::move(config))
{
    if (m_config.databaseFolder.empty())
        m_config.databaseFolder = DefaultDatabaseFolder();
}

std::string NssTrustStore::DefaultDatabaseFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.pki/nssdb";
}

void NssTrustStore::Install(const std::string& caPemFile)
{
    if (!ReadCertificateFile(caPemFile))
        throw std::runtime_error("No certificate in \"" + caPemFile + "\"");
    TProcessOptions options;
    options.environment = m_config.environment;
    auto run = [&](std::vector<std::string> args, const char* what) {
        args.insert(args.begin(), m_config.certutil);
        const TProcessResult r = RunProcess(args, options);
        if (!r.Succeeded())
            throw std::runtime_error(
                std::string("certutil could not ") + what + " (" + m_config.databaseFolder + "): " + r.output);
    };
    if (!FileExists(m_config.databaseFolder + "/cert9.db")) {
        MakePrivateFolders(m_config.databaseFolder);
        run({ "-N", "-d", Database(), "--empty-password" }, "create the database");
    }
    // Our earlier CA under the same nickname goes first, so only the current one stays trusted.
    for (int i = 0; i < kMaxOlderEntries; ++i) {
        const TProcessResult r
            = RunProcess({ m_config.certutil, "-D", "-d", Database(), "-n", m_config.nickname }, options);
        if (!r.Succeeded())
            break;
    }
    run({ "-A", "-d", Database(), "-n", m_config.nickname, "-t", "C,,", "-i", caPemFile }, "add the certificate");
}

bool NssTrustStore::IsInstalled(const std::string& caPemFile) const
{
    try {
        X509Ptr wanted = ReadCertificateFile(caPemFile);
        if (!wanted)
            return false;
        TProcessOptions options;
        options.environment = m_config.environment;
        const TProcessResult pem
            = RunProcess({ m_config.certutil, "-L", "-d", Database(), "-n", m_config.nickname, "-a" }, options);
        X509Ptr found = CertificateFromPem(pem.output);
        if (!pem.Succeeded() || !found || X509_cmp(found.get(), wanted.get()) != 0)
            return false;
        // The listing ends each line with the trust flags; ours must trust it for TLS servers.
        const TProcessResult list = RunProcess({ m_config.certutil, "-L", "-d", Database() }, options);
        std::istringstream lines(list.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() <= m_config.nickname.size() || line.rfind(m_config.nickname + " ", 0) != 0)
                continue;
            std::istringstream rest(line.substr(m_config.nickname.size()));
            std::string flags;
            for (std::string word; rest >> word;)
                flags = word;
            // The flags read "SSL,S/MIME,JAR/XPI"; C in the first field trusts it for TLS servers.
            if (flags.substr(0, flags.find(',')).find('C') != std::string::npos)
                return true;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace pb
