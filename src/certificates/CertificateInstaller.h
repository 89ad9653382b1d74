#pragma once

// Makes browsers trust the program's CA: opens (or creates) the vault and installs the CA in
// every trust store given. Stores that need administrator rights are written by an elevated
// re-run of the program with "-c" when this process is not elevated.

#include "certificates/Certificates.h"
#include "platform/TrustStore.h"
#include "prompts/Prompter.h"

#include <vector>

namespace pb {

inline constexpr const char* kCertificatesInstalledFormat
    = "The %s certificates have been installed. Please restart any open browser window to apply the changes.";
/// The product name replaces "%s".
inline constexpr const char* kElevatedInstallFailedFormat
    = "The %s certificates could not be installed: the run with administrator rights was refused or did not "
      "complete.";

/// Installs the CA of the vault into stores, in their order; the first failure stops and is
/// thrown (std::runtime_error with the store's or the vault's text).
///
/// Elevated (or when no store needs elevation): opens the vault (creating or renewing it) and
/// writes the user's CA copy (a failure throws). Not elevated, every store is installed from that
/// copy. Elevated, every store is installed from the system-wide copy (paths.systemCaCopyFile)
/// that this call writes from the certificate in memory, in a folder that only root can change
/// (GuardedPath; otherwise std::runtime_error and no store is touched), so what the stores read
/// is what the vault holds, whatever the user does to the user's copy meanwhile.
/// Not elevated, with stores that need elevation: runs env.runElevated once (the elevated run
/// opens the vault and installs every store), then checks its work: it must have ended with 0,
/// left a readable vault, a system-wide copy (in such a folder) of that vault's CA and that copy
/// installed in every store that needs elevation; otherwise kElevatedInstallFailedFormat is
/// thrown. The other stores are then installed by this process from the user's copy. GUI thread;
/// blocks while the elevated run lasts.
void InstallCertificates(const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores);

/// InstallCertificates for the menu and the settings window: shows the result in a message box
/// titled with the product name (kCertificatesInstalledFormat, or the failure's text) and
/// returns whether it succeeded. GUI thread.
bool InstallCertificatesWithMessage(
    const TCertificateEnvironment& env, const std::vector<TrustStore*>& stores, Prompter& prompter);

} // namespace pb
