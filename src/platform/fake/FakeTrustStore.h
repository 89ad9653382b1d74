#pragma once

#include "platform/TrustStore.h"

#include <stdexcept>
#include <vector>

namespace pb {

/// A trust store for tests: remembers what was installed; a failure text makes Install throw.
class FakeTrustStore : public TrustStore {
public:
    explicit FakeTrustStore(std::string name = "fake store", bool needsElevation = false)
        : m_name(std::move(name))
        , m_needsElevation(needsElevation)
    {
    }

    std::string Name() const override { return m_name; }
    bool NeedsElevation() const override { return m_needsElevation; }
    void Install(const std::string& caPemFile) override
    {
        if (!m_failure.empty())
            throw std::runtime_error(m_failure);
        m_installs.push_back(caPemFile);
    }
    bool IsInstalled(const std::string& caPemFile) const override
    {
        for (const std::string& f : m_installs)
            if (f == caPemFile)
                return true;
        return false;
    }

    /// Makes the next installs throw text (empty: succeed again).
    void FailWith(std::string text) { m_failure = std::move(text); }
    /// The files passed to Install, in order; tests may add entries to play an elevated run.
    std::vector<std::string>& Installs() { return m_installs; }

private:
    std::string m_name;
    bool m_needsElevation;
    std::string m_failure;
    std::vector<std::string> m_installs;
};

} // namespace pb
