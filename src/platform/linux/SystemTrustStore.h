#pragma once

#include "platform/TrustStore.h"

#include <string>
#include <vector>

namespace pb {

struct TSystemTrustStoreConfig {
    /// Where local CA files go; update-ca-certificates reads it.
    std::string localCertsFolder = "/usr/local/share/ca-certificates";
    /// The CA's file in that folder, "<name>.crt"; a later CA replaces the earlier file.
    std::string fileName;
    /// By its absolute path: a normal user's PATH has no /usr/sbin.
    std::string program = "/usr/sbin/update-ca-certificates";
    /// Options added after "--localcertsdir <folder>": tests point --certsconf, --certsdir,
    /// --etccertsdir and --hooksdir at temporary folders.
    std::vector<std::string> extraArguments;
    /// Extra "NAME=value" variables for the program.
    std::vector<std::string> environment;
    /// False when every folder above belongs to the caller (a private system root for black-box
    /// runs): then no elevated run is asked for.
    bool needsElevation = true;
};

/// The system's CA store (update-ca-certificates). Needs administrator rights unless the
/// configuration says its folders are the caller's own. Used on one thread at a time.
class SystemTrustStore : public TrustStore {
public:
    explicit SystemTrustStore(TSystemTrustStoreConfig config);

    std::string Name() const override { return "system store"; }
    bool NeedsElevation() const override { return m_config.needsElevation; }
    void Install(const std::string& caPemFile) override;
    bool IsInstalled(const std::string& caPemFile) const override;

    std::string InstalledFile() const { return m_config.localCertsFolder + "/" + m_config.fileName; }

private:
    TSystemTrustStoreConfig m_config;
};

} // namespace pb
