#include "platform/linux/FirefoxPolicyStore.h"

#include "core/FileUtils.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace pb {

namespace {

bool FolderExists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The member of object named key, created as an empty object when missing.
Json& ObjectMember(Json& object, const char* key, const std::string& where)
{
    if (!object.contains(key))
        object[key] = Json::object();
    Json& member = object[key];
    // An existing member of another type is reported, not overwritten, so settings that somebody
    // else put there are kept.
    if (!member.is_object())
        throw std::runtime_error("\"" + where + "\" is not a JSON object");
    return member;
}

/// The policy document of file: its JSON object, or an empty object (after saving the bytes as
/// the backup and telling log) when the file is not a JSON object. A missing file counts as "{}".
Json ReadPolicyDocument(const std::string& file, EventLog* log, bool& replaced)
{
    replaced = false;
    const std::string bytes = ReadWholeFile(file).value_or("{}");
    Json document = Json::parse(bytes, nullptr, false);
    if (!document.is_discarded() && document.is_object())
        return document;
    // Error reading JSON: keep the old bytes beside it and start over.
    if (log)
        log->Write(EventType::Warning, kFirefoxPolicyReplacedText);
    WriteFileAtomically(FirefoxPolicyBackupPath(file), bytes, 0644);
    replaced = true;
    return Json::object();
}

} // namespace

// An exception can leave the document partly changed, for instance with a new
// ImportEnterpriseRoots but no path. Callers must then discard it, as Install and IsInstalled do.
bool MergeFirefoxPolicies(Json& document, const std::string& caPath)
{
    if (!document.is_object())
        throw std::runtime_error("The policy document is not a JSON object");
    bool changed = false;
    // Tested before ObjectMember runs, because that call creates the member and afterwards nothing
    // shows that it was missing.
    if (!document.contains("policies"))
        changed = true;
    Json& policies = ObjectMember(document, "policies", "policies");
    if (!policies.contains("Certificates"))
        changed = true;
    Json& certificates = ObjectMember(policies, "Certificates", "policies.Certificates");
    if (!certificates.contains("ImportEnterpriseRoots")) {
        certificates["ImportEnterpriseRoots"] = true;
        changed = true;
    }
    if (!certificates.contains("Install")) {
        certificates["Install"] = Json::array();
        changed = true;
    }
    Json& install = certificates["Install"];
    if (!install.is_array())
        throw std::runtime_error("\"policies.Certificates.Install\" is not a JSON array");
    // Paths are compared as exact text, so another spelling of the same file is added as a further
    // entry. The is_string test comes first because get would throw on an entry of another type.
    for (const Json& entry : install)
        if (entry.is_string() && entry.get<std::string>() == caPath)
            return changed;
    install.push_back(caPath);
    return true;
}

std::string FirefoxPolicyBackupPath(const std::string& policyFile)
{
    const time_t now = std::time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return policyFile + "." + date + ".bak";
}

FirefoxPolicyStore::FirefoxPolicyStore(TFirefoxPolicyConfig config)
    : m_config(std::move(config))
{
}

std::vector<std::string> FirefoxPolicyStore::PolicyFiles() const
{
    std::vector<std::string> files;
    for (const std::string& folder : m_config.installationFolders)
        if (FolderExists(folder))
            files.push_back(folder + "/distribution/policies.json");
    // The system-wide file comes first, but only when an installation was found; without one the
    // list stays empty and Install writes nothing.
    if (!files.empty() && !m_config.systemPolicyFolder.empty())
        files.insert(files.begin(), m_config.systemPolicyFolder + "/policies.json");
    return files;
}

void FirefoxPolicyStore::Install(const std::string& caPemFile)
{
    for (const std::string& file : PolicyFiles()) {
        try {
            MakeFolders(FolderOf(file), 0755);
            bool replaced = false;
            Json document = ReadPolicyDocument(file, m_config.eventLog, replaced);
            if (MergeFirefoxPolicies(document, caPemFile) || replaced)
                WriteFileAtomically(file, DumpJson(document), 0644);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(kFirefoxPolicyErrorPrefix) + e.what());
        }
    }
}

// Every listed file has to be complete; one that is missing, unreadable or malformed makes the
// answer false. With no Firefox installation the list is empty and the answer is true, as there is
// nothing to install.
bool FirefoxPolicyStore::IsInstalled(const std::string& caPemFile) const
{
    for (const std::string& file : PolicyFiles()) {
        std::optional<std::string> bytes;
        try {
            bytes = ReadWholeFile(file);
        } catch (const std::system_error&) {
            return false;
        }
        if (!bytes)
            return false;
        Json document = Json::parse(*bytes, nullptr, false);
        try {
            if (document.is_discarded() || !document.is_object() || MergeFirefoxPolicies(document, caPemFile))
                return false;
        } catch (const std::exception&) {
            // MergeFirefoxPolicies throws when a member has the wrong type, which here simply
            // means not installed.
            return false;
        }
    }
    return true;
}

} // namespace pb
