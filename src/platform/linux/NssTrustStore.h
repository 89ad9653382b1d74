#pragma once

#include "platform/TrustStore.h"

#include <string>
#include <vector>

namespace pb {

struct TNssTrustStoreConfig {
    /// The NSS database folder; the user's "$HOME/.pki/nssdb" (Chromium's) by default.
    std::string databaseFolder;
    /// The name our CA carries in the database; an older CA of the same name is replaced.
    std::string nickname;
    /// By its absolute path, as every system tool is called (PATH is the caller's).
    std::string certutil = "/usr/bin/certutil";
    /// Extra "NAME=value" variables for certutil.
    std::vector<std::string> environment;
};

/// The user's NSS database, written with NSS's certutil. Needs no elevation. The database is
/// created (empty password) when missing. Used on one thread at a time.
class NssTrustStore : public TrustStore {
public:
    explicit NssTrustStore(TNssTrustStoreConfig config);

    /// "$HOME/.pki/nssdb".
    static std::string DefaultDatabaseFolder();

    std::string Name() const override { return "NSS database"; }
    bool NeedsElevation() const override { return false; }
    void Install(const std::string& caPemFile) override;
    bool IsInstalled(const std::string& caPemFile) const override;

private:
    std::string Database() const { return "sql:" + m_config.databaseFolder; }

    TNssTrustStoreConfig m_config;
};

} // namespace pb
