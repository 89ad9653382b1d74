#pragma once

// The registry layer as one small text file, by default "registry.ini" beside the executable,
// which the installer writes:
//
//   # comment
//   [Software/Company/product/v1]
//   InstallationDir=/opt/product
//
// Lines are "[key]", "name=value", blank, or comments starting with "#" or ";". Blanks around
// keys, names and values are not part of them; a line ending in CR is read as if it had none;
// other lines are ignored. The first matching key and name wins.
//
// Why our own code: the store holds a handful of values that the installer writes once, and keys
// must round-trip exactly (slashes and letter case as given). inih only reads; Qt's QSettings
// would pull Qt below the app layer and treats "/" as group separators; GKeyFile would pull in
// GLib for fifty lines of parsing.

#include "platform/Registry.h"

#include <mutex>
#include <string>

namespace pb {

/// A Registry backed by one file (see above). Reads open and parse the file each time, so a value
/// the installer writes is seen at once; a missing or unreadable file holds no keys. Writes are
/// serialised by a lock of this object and replace the file atomically (a 0600 temporary file in
/// the same folder, made 0644 and renamed over it), keeping every other line as it was.
class FileRegistry : public Registry {
public:
    /// path: the store's file; empty means DefaultPath().
    explicit FileRegistry(std::string path = {});

    std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override;
    /// Throws ERegistryError("Invalid registry name") for an empty key or name, a line break in
    /// any text, blanks at either end of any text, "]" in the key, "=" in the name or a name
    /// starting with "[", "#" or ";"; ERegistryError("Registry write error") when the file
    /// cannot be replaced.
    void WriteString(const std::string& key, const std::string& name, const std::string& value) override;

    const std::string& Path() const { return m_path; }

    /// "registry.ini" in the running executable's folder.
    static std::string DefaultPath();

private:
    const std::string m_path;
    std::mutex m_writeLock;
};

} // namespace pb
