#include "certificates/CertificateInstaller.h"

#include "core/Branding.h"
#include "core/FileUtils.h"

#include <optional>
#include <stdexcept>

namespace pb {

namespace {

void InstallInto(const std::vector<TrustStore*>& stores, const std::string& caFile, bool elevatedOnes, bool others)
{
    for (TrustStore* store : stores)
        if (store->NeedsElevation() ? elevatedOnes : others)
            store->Install(caFile);
}

/// The system-wide copy's path as the stores are given it (its folder resolved), when nobody but
/// root and this process's user can change that folder; nothing otherwise.
std::optional<std::string> SystemCopyPath(const TCertificateEnvironment& env)
{
    if (env.paths.systemCaCopyFile.empty())
        return std::nullopt;
    return GuardedPath(env.paths.systemCaCopyFile);
}

/// Writes ca, as this process holds it in memory, to the system-wide copy; the path to install
/// from. Throws std::runtime_error when no such copy is set or other users could change its folder.
std::string WriteSystemCopy(const TCertificateEnvironment& env, X509* ca)
{
    const std::string& wanted = env.paths.systemCaCopyFile;
    if (wanted.empty())
        throw std::runtime_error("No system-wide copy of the CA certificate is set");
    MakeFolders(FolderOf(wanted), 0755);
    const std::optional<std::string> path = SystemCopyPath(env);
    if (!path)
        throw std::runtime_error("Other users can change the folder of \"" + wanted + "\"");
    WriteCertificateFile(ca, *path);
    return *path;
}

} // namespace

void InstallCertificates(const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores)
{
    const std::string& caFile = env.paths.caCopyFile;
    bool needsElevation = false;
    for (const TrustStore* store : stores)
        needsElevation = needsElevation || store->NeedsElevation();

    const bool elevated = env.IsElevated();
    if (elevated || !needsElevation) {
        auto storage = OpenCertificateVault(env);
        X509* ca = storage->At(0).certificate.get();
        // The user's processes read the copy, so it must hold this CA: a failure to write it
        // counts here.
        WriteCertificateFile(ca, caFile);
        // The stores read the file they are given. The user's copy is in the user's folder, where
        // the user can swap it between its writing above and the stores' reading, so an elevated
        // run gives them a copy it writes itself, from the certificate in memory, in a folder that
        // only root can change.
        InstallInto(stores, elevated ? WriteSystemCopy(env, ca) : caFile, true, true);
        return;
    }

    const std::string failed = FormatText(kElevatedInstallFailedFormat, Branding().productName);
    if (!env.runElevated || !env.runElevated())
        throw std::runtime_error(failed);
    std::unique_ptr<TCertificateStorage> storage;
    try {
        storage = LoadCertificateVault(env);
    } catch (const std::exception&) {
        throw std::runtime_error(failed);
    }
    X509* ca = storage->At(0).certificate.get();
    WriteCertificateFile(ca, caFile);
    // The elevated run installed its own copy: that copy must hold this vault's CA, and every
    // store that needed the run must have it.
    const std::optional<std::string> systemCopy = SystemCopyPath(env);
    const X509Ptr installed = systemCopy ? ReadCertificateFile(*systemCopy) : nullptr;
    if (!installed || X509_cmp(installed.get(), ca) != 0)
        throw std::runtime_error(failed);
    for (const TrustStore* store : stores)
        if (store->NeedsElevation() && !store->IsInstalled(*systemCopy))
            throw std::runtime_error(failed);
    InstallInto(stores, caFile, false, true);
}

bool InstallCertificatesWithMessage(
    const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores, Prompter& prompter)
{
    const std::string& caption = Branding().productName;
    try {
        InstallCertificates(env, stores);
    } catch (const std::exception& e) {
        prompter.MessageDialog(caption, e.what(), DialogKind::Error, ButtonSet(DialogButton::OK));
        return false;
    }
    prompter.MessageDialog(caption, FormatText(kCertificatesInstalledFormat, caption), DialogKind::Information,
        ButtonSet(DialogButton::OK));
    return true;
}

} // namespace pb
