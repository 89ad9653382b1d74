#pragma once

// The user's data folder, the executable and the installation folder, and the registry that the
// installation folder is read from. Folder texts end in "/" where the routine's doc says so.

#include <string>

namespace pb {

class Registry;

/// The user's local application-data folder: $XDG_DATA_HOME, else $HOME/.local/share; no "/" added.
std::string GetLocalAppDataFolder();
/// The running executable's full path (from /proc/self/exe); empty when it cannot be read.
std::string GetExecutablePath();
/// "/." + lower-case short company name + "/" + lower-case internal name + "/".
std::string GetDataSubFolder();
/// GetLocalAppDataFolder() + GetDataSubFolder(); ends in "/".
std::string GetDataFolder();
/// The registry key under which the installer records the installation:
/// "Software/<short company name>/<internal name>/v<major version>", names as they are.
std::string GetInstallationRegistryKey();
/// The "InstallationDir" value of GetInstallationRegistryKey() in the process's registry (see
/// SetRegistry), else the executable's folder; one "/" is always appended.
std::string GetInstallationFolder();

// The program entry installs the Linux implementation at start; tests install a fake. The
// instance is not owned: it must outlive every call that may use it. Setting is thread-safe, but
// should happen before other threads start; the setter returns the instance it replaces.

/// The registry that GetInstallationFolder reads; nullptr (the default) reads nothing.
Registry* SetRegistry(Registry* registry);

} // namespace pb
