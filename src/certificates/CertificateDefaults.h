#pragma once

// Where the certificate files of this user and brand are, and which vault the settings name.
// Reentrant; they read the brand and the user's folders at each call.

#include "certificates/Certificates.h"

#include <string>

namespace pb {

std::string GetCACertFileName(); ///< "<internal name, lower case>_ca.cer"
std::string GetServerCertFileName(); ///< "<internal name, lower case>_server.cer"
std::string GetCACertFolder(); ///< data folder + "ca/"
std::string GetServerCertFolder(); ///< data folder + "tmp/"
std::string GetCACertFilePath();
std::string GetServerCertFilePath();
/// The spare server key for the next start: the server certificate folder + "<internal name,
/// lower case>_server.key".
std::string GetSpareServerKeyFilePath();
/// The system-wide copy of the CA that elevated installations write and install from:
/// systemRoot (empty for the real system) + "/var/lib/<internal name, lower case>/" +
/// GetCACertFileName().
std::string GetSystemCACertFilePath(const std::string& systemRoot);
/// The two exported files of this user and the system-wide copy under systemRoot.
TCertificatePaths DefaultCertificatePaths(const std::string& systemRoot = {});

/// The vault that the settings name: settingPath when non-empty, else installationFolder (ending
/// in "/") + "vault.db"; settingPassword when non-empty, else defaultPassword. For a product whose
/// name begins with "Pelarion" or "Varnel" (letter case counts) both settings are ignored. The
/// vault is the default one when its path is the default path.
TVaultLocation ResolveVaultLocation(const std::string& settingPath, const std::string& settingPassword,
    const std::string& installationFolder, const std::string& productName, const std::string& defaultPassword);

} // namespace pb
