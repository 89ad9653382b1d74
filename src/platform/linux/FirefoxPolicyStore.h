#pragma once

#include "core/Json.h"
#include "platform/EventLog.h"
#include "platform/TrustStore.h"

#include <string>
#include <vector>

namespace pb {

struct TFirefoxPolicyConfig {
    /// Folders where a Firefox installation may be; each one that exists gets
    /// "<folder>/distribution/policies.json".
    std::vector<std::string> installationFolders = { "/usr/lib/firefox", "/usr/lib/firefox-esr", "/usr/lib64/firefox",
        "/usr/lib64/firefox-esr", "/opt/firefox", "/opt/firefox-esr" };
    /// The system-wide policy folder; "<folder>/policies.json" is written when at least one
    /// installation was found. Empty: not written.
    std::string systemPolicyFolder = "/etc/firefox/policies";
    /// False when the folders above belong to the caller (a private system root for black-box
    /// runs): then no elevated run is asked for.
    bool needsElevation = true;
    /// Receives a warning for each policy file that had to be replaced; not owned, may be null.
    EventLog* eventLog = nullptr;
};

/// Firefox's enterprise policy files: sets policies.Certificates.ImportEnterpriseRoots and lists
/// the CA file in policies.Certificates.Install. No Firefox installation found: nothing is done.
/// Needs administrator rights unless the configuration says its folders are the caller's own. Used
/// on one thread at a time.
class FirefoxPolicyStore : public TrustStore {
public:
    explicit FirefoxPolicyStore(TFirefoxPolicyConfig config = {});

    std::string Name() const override { return "Firefox policies"; }
    bool NeedsElevation() const override { return m_config.needsElevation; }
    /// Updates every policy file (see PolicyFiles). A file that is not a JSON object is saved as
    /// "<file>.<yyyymmdd>.bak" and replaced, with the warning kFirefoxPolicyReplacedText in the
    /// event log. Other failures throw std::runtime_error with the text
    /// "Error trying to set the Firefox policies.json file:\r\n" and the failure's own message.
    void Install(const std::string& caPemFile) override;
    bool IsInstalled(const std::string& caPemFile) const override;

    /// The policy files to keep, for the installations found now.
    std::vector<std::string> PolicyFiles() const;

private:
    TFirefoxPolicyConfig m_config;
};

/// Adds to the policy document (a JSON object) policies.Certificates.ImportEnterpriseRoots = true
/// unless that member exists (then its value stays), and caPath to the list
/// policies.Certificates.Install unless it is there. Returns whether the document changed.
/// Throws std::runtime_error when "policies", "Certificates" or "Install" has the wrong type.
bool MergeFirefoxPolicies(Json& document, const std::string& caPath);

/// "<policyFile>.<yyyymmdd of the local date>.bak".
std::string FirefoxPolicyBackupPath(const std::string& policyFile);

inline constexpr const char* kFirefoxPolicyReplacedText = "Error reading JSON. Creating new file";
inline constexpr const char* kFirefoxPolicyErrorPrefix = "Error trying to set the Firefox policies.json file:\r\n";

} // namespace pb
