#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace pb {

/// Failure of the registry layer to store a value. Fixed texts: "Registry write error",
/// "Invalid registry name".
class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A small store of string values, addressed by a key path ("Software/Company/Product/v1") and a
/// value name ("InstallationDir"), as the installer leaves it for the program.
/// Implementations are safe to read from any thread; writes (installer, tests) are serialised by
/// the implementation. Key paths and names compare exactly (letter case counts).
class Registry {
public:
    virtual ~Registry() = default;

    /// The value named name under key; nothing when the key or the value does not exist or the
    /// store cannot be read. Never throws.
    virtual std::optional<std::string> ReadString(const std::string& key, const std::string& name) const = 0;

    /// Stores value as name under key, creating the key, and replacing an older value. Throws
    /// ERegistryError when the store cannot be written or the texts cannot be stored as given.
    virtual void WriteString(const std::string& key, const std::string& name, const std::string& value) = 0;
};

} // namespace pb
