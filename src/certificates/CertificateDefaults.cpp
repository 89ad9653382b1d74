#include "certificates/CertificateDefaults.h"

#include "core/AppUtils.h"
#include "core/Branding.h"

namespace pb {

std::string GetCACertFileName()
{
    return LowerAscii(Branding().internalName) + "_ca.cer";
}

std::string GetServerCertFileName()
{
    return LowerAscii(Branding().internalName) + "_server.cer";
}

std::string GetCACertFolder()
{
    return GetDataFolder() + "ca/";
}

std::string GetServerCertFolder()
{
    return GetDataFolder() + "tmp/";
}

std::string GetCACertFilePath()
{
    return GetCACertFolder() + GetCACertFileName();
}

std::string GetServerCertFilePath()
{
    return GetServerCertFolder() + GetServerCertFileName();
}

std::string GetSpareServerKeyFilePath()
{
    return GetServerCertFolder() + LowerAscii(Branding().internalName) + "_server.key";
}

std::string GetSystemCACertFilePath(const std::string& systemRoot)
{
    return systemRoot + "/var/lib/" + LowerAscii(Branding().internalName) + "/" + GetCACertFileName();
}

TCertificatePaths DefaultCertificatePaths(const std::string& systemRoot)
{
    return { GetCACertFilePath(), GetServerCertFilePath(), GetSystemCACertFilePath(systemRoot) };
}

TVaultLocation ResolveVaultLocation(const std::string& settingPath, const std::string& settingPassword,
    const std::string& installationFolder, const std::string& productName, const std::string& defaultPassword)
{
    const bool fixedVault = IsPelarionProduct(productName) || IsVarnelProduct(productName);
    const std::string defaultPath = installationFolder + "vault.db";
    TVaultLocation out;
    out.path = !fixedVault && !settingPath.empty() ? settingPath : defaultPath;
    out.password = !fixedVault && !settingPassword.empty() ? settingPassword : defaultPassword;
    out.isDefault = out.path == defaultPath;
    return out;
}

} // namespace pb
