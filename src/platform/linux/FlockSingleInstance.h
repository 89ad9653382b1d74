#pragma once

#include "platform/SingleInstance.h"

namespace pb {

/// The running instance holds an exclusive flock on a file in the runtime folder
/// ($XDG_RUNTIME_DIR, else the temp folder) named after the executable and the desktop session
/// (the user id and the display), so other users' sessions run their own instances. The kernel
/// releases the lock when the process ends, however it ends.
class FlockSingleInstance : public SingleInstance {
public:
    /// identifier: the executable's file name without its folder.
    explicit FlockSingleInstance(std::string identifier);
    ~FlockSingleInstance() override;

    /// True when this process now holds the lock, or when no lock file of this user's can be had
    /// (none can be made, or another user's is in the way).
    bool TryAcquire() override;
    /// The lock file's path.
    const std::string& Path() const { return m_path; }

    /// The lock file's path for identifier in the current session.
    static std::string LockPathFor(const std::string& identifier);

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace pb
