#pragma once

#include <string>

namespace pb {

/// A place where the system or a browser keeps the certificate authorities it trusts. Each
/// implementation installs the same input: a PEM file holding one CA certificate (no key).
/// Implementations are used from one thread at a time (the GUI thread); they hold no lock.
class TrustStore {
public:
    virtual ~TrustStore() = default;

    /// A short name for messages ("NSS database", "system store", "Firefox policies").
    virtual std::string Name() const = 0;
    /// Whether writing this store needs administrator rights.
    virtual bool NeedsElevation() const = 0;
    /// Adds the CA in caPemFile, replacing an earlier CA of this program where the store keeps one.
    /// Installing the same CA again leaves one copy. Throws std::runtime_error on failure.
    virtual void Install(const std::string& caPemFile) = 0;
    /// Whether the CA in caPemFile is installed here (used to check what an elevated run did).
    /// Never throws.
    virtual bool IsInstalled(const std::string& caPemFile) const = 0;
};

} // namespace pb
