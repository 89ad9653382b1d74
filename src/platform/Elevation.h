#pragma once

#include <string>
#include <vector>

namespace pb {

/// Administrator rights of the running process, and running a program with them.
/// Implementations are safe to call from any thread.
class Elevation {
public:
    virtual ~Elevation() = default;

    /// Whether this process already runs with administrator rights. Never throws.
    virtual bool IsElevated() = 0;

    /// Runs program with administrator rights, passing arguments as separate arguments (never
    /// through a shell), and blocks the calling thread until it has ended or the implementation's
    /// deadline has passed. True only when it started and ended with exit status 0 in time; a
    /// refused authorisation, a failed start, the deadline or any other outcome is false. Never
    /// throws.
    virtual bool RunElevated(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

} // namespace pb
