/*
 * Works out where the user's data and the installed program lie, from the environment, the
 * branding texts, /proc/self/exe and an exchangeable registry. Each call computes its text afresh,
 * so a change of environment or registry shows at the next call. The one shared state is the
 * atomic registry pointer, which is borrowed and may be null.
 */
#include "core/Folders.h"

#include "core/Branding.h"
#include "core/ProgramInfo.h"
#include "core/TextUtils.h"
#include "platform/Registry.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace pb {

namespace {

std::atomic<Registry*> g_registry { nullptr };

} // namespace

std::string GetLocalAppDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string GetDataSubFolder()
{
    return "/." + LowerAscii(Branding().shortCompanyName) + "/" + LowerAscii(Branding().internalName) + "/";
}

std::string GetDataFolder()
{
    return GetLocalAppDataFolder() + GetDataSubFolder();
}

std::string GetExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete. A path of 300 bytes fills the 256 and is read whole at 512.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string GetInstallationRegistryKey()
{
    const TBranding& b = Branding();
    return "Software/" + b.shortCompanyName + "/" + b.internalName + "/v" + TextBefore(GetVersionString(), ".");
}

std::string GetInstallationFolder()
{
    std::string folder;
    if (const Registry* registry = g_registry.load())
        folder = registry->ReadString(GetInstallationRegistryKey(), "InstallationDir").value_or("");
    if (folder.empty()) {
        folder = GetExecutablePath();
        const size_t slash = folder.rfind('/');
        // Without a readable executable path, the current folder is the least surprising answer.
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    // For an executable directly in the root the folder is empty here, and this "/" makes it the
    // root.
    return folder + "/";
}

Registry* SetRegistry(Registry* registry)
{
    return g_registry.exchange(registry);
}

} // namespace pb
