#pragma once

// Administrator rights: whether this process has them, running a program with them, and the
// elevation layer that answers both.

#include <string>
#include <vector>

namespace pb {

class Elevation;

/// Whether this process has administrator rights, asked of the process's elevation layer (see
/// SetElevation); without one, whether the effective user is root.
bool IsElevatedAdmin();
/// Runs program elevated with parameters (separate arguments, no shell) through the process's
/// elevation layer and waits for it; true when it started and ended with 0. Without an elevation
/// layer nothing is run and the answer is false. Never throws.
bool RunElevated(const std::string& program, const std::vector<std::string>& parameters);

// The program entry installs the Linux implementation at start; tests install a fake. The
// instance is not owned: it must outlive every call that may use it. Setting is thread-safe, but
// should happen before other threads start; the setter returns the instance it replaces.

/// The elevation layer of IsElevatedAdmin and RunElevated; nullptr (the default) is the euid test
/// and no way to elevate.
Elevation* SetElevation(Elevation* elevation);

} // namespace pb
