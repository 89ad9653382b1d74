#pragma once

// The classes of our WMI emulation: one provider per class, found by class name in a registry.

#include "wmi/WmiValue.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

/// The objects of one WMI class. Called on the querying thread (the GUI thread and watcher
/// threads), possibly from several at once, so implementations must be thread-safe. Failures
/// (the source cannot be read) are exceptions that reach the query's caller.
class TWmiProvider {
public:
    virtual ~TWmiProvider() = default;
    /// The class name, for instance "Win32_Printer"; fixed for the provider's life.
    virtual std::string ClassName() const = 0;
    /// The class's property names in the class's order; fixed for the provider's life.
    virtual std::vector<std::string> PropertyNames() const = 0;
    /// Every object of the class, in enumeration order; each holds one value per property name,
    /// in the same order (missing trailing values count as null). needed holds one flag per
    /// property name: the query reads only the properties flagged, so a provider may leave the
    /// others null where they are costly to read.
    virtual std::vector<std::vector<TWmiValue>> Objects(const std::vector<bool>& needed) = 0;
};

/// The providers by class name (compared ignoring the case of A to Z). Thread-safe; a provider
/// stays alive while a query that found it runs, even when it is replaced meanwhile.
class TWmiProviders {
public:
    /// Adds the provider, replacing the one of the same class.
    void Register(std::shared_ptr<TWmiProvider> provider);
    /// Removes the provider of that class, if any.
    void Unregister(std::string_view className);
    /// The provider of that class, or nullptr.
    std::shared_ptr<TWmiProvider> Find(std::string_view className) const;

private:
    struct TEntry {
        std::string className;
        std::shared_ptr<TWmiProvider> provider;
    };
    mutable std::mutex m_lock;
    std::vector<TEntry> m_entries;
};

/// The process-wide registry that QueryWmi asks; the printing layer registers its classes at start.
TWmiProviders& WmiProviders();

} // namespace pb
