#pragma once

#include <string>

namespace pb {

/// Keeps one running instance per executable and desktop session.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    /// Tries to become the running instance; true on success. The claim lasts until the object
    /// is destroyed or the process ends.
    virtual bool TryAcquire() = 0;
};

} // namespace pb
