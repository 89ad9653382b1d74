#include "core/CertificateInstaller.h"

#include "core/Branding.h"

#include <stdexcept>

namespace pb {

namespace {

void InstallInto(const std::vector<TrustStore*>& stores, const std::string& caFile, bool elevatedOnes, bool others)
{
    for (TrustStore* store : stores)
        if (store->NeedsElevation() ? elevatedOnes : others)
            store->Install(caFile);
}

} // namespace

void InstallCertificates(const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores)
{
    const std::string& caFile = env.paths.caCopyFile;
    bool needsElevation = false;
    for (const TrustStore* store : stores)
        needsElevation = needsElevation || store->NeedsElevation();

    if (env.IsElevated() || !needsElevation) {
        auto storage = OpenCertificateVault(env);
        // The stores read the copy, so it must hold this CA: a failure to write it counts here.
        WriteCertificateFile(storage->At(0).certificate.get(), caFile);
        InstallInto(stores, caFile, true, true);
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
    WriteCertificateFile(storage->At(0).certificate.get(), caFile);
    for (const TrustStore* store : stores)
        if (store->NeedsElevation() && !store->IsInstalled(caFile))
            throw std::runtime_error(failed);
    InstallInto(stores, caFile, false, true);
}

bool InstallCertificatesWithMessage(const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores,
                                    Prompter& prompter)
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
