#pragma once

#include <mutex>

namespace pb {

class TScannersWatcher;

/// What handlers reach of the program's scanners watcher (the scan job, and the scanner list of
/// the queries). The start sequence makes one, hands it to the RegisterHandlers of the features
/// that need it, whose factories keep a reference (so it outlives every handler), and sets the
/// watcher once it is made (SANE starts on the watcher's own thread); without one there is no
/// scanning. Any thread; the lock is a leaf.
class TScanningServices {
public:
    /// The scanners watcher, or null; not owned.
    TScannersWatcher* ScannersWatcher() const
    {
        std::lock_guard guard(m_lock);
        return m_scannersWatcher;
    }
    void SetScannersWatcher(TScannersWatcher* watcher)
    {
        std::lock_guard guard(m_lock);
        m_scannersWatcher = watcher;
    }

private:
    mutable std::mutex m_lock;
    TScannersWatcher* m_scannersWatcher = nullptr;
};

} // namespace pb
