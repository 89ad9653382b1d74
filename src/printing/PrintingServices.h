#pragma once

#include "core/Thread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pb {

class TPrintJobsWatcher;
class TPrintersWatcher;

/// What the printing handlers reach of the program's printer watchers: the print-jobs watcher of
/// the moment (rebuilt while the program runs) and the printers watcher. The start sequence makes
/// one, hands it to printing::RegisterHandlers, whose factories keep a reference (so it outlives
/// every handler), and sets the watchers once it has made them. Any thread; the lock is a leaf.
class TPrintingServices {
public:
    /// A share of the current print-jobs watcher, or null.
    std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher() const;
    /// The printers watcher, or null; not owned.
    TPrintersWatcher* PrintersWatcher() const;

    /// Handlers made from now on get watcher; the share of the one before is let go outside the
    /// lock (the last share of a replaced watcher stops its threads).
    void SetPrintJobsWatcher(std::shared_ptr<TPrintJobsWatcher> watcher);
    void SetPrintersWatcher(TPrintersWatcher* watcher);

    /// Puts the started watcher fresh in the place of the current one (which may be absent):
    /// fresh takes over the current one's subscriptions, becomes current, and only then is the
    /// old one told to stop, so that a job followed on it goes on through fresh and a handler
    /// still holding it reaches fresh (TPrintJobsWatcher::TakeOverSubscriptions). Never waits:
    /// the old one ends on its own threads (its poller may be inside a spooler request, whose
    /// answer is dropped). The reaper thread holds a share of it until they have ended, so that no
    /// share let go on the GUI thread waits for them, and then lets it go. GUI thread.
    void ReplacePrintJobsWatcher(const std::shared_ptr<TPrintJobsWatcher>& fresh);

    TPrintingServices() = default;
    /// Waits for the reaper, which waits for the replaced watchers' threads (a spooler request
    /// their pollers may still be in): at the end of the program only.
    ~TPrintingServices();
    TPrintingServices(const TPrintingServices&) = delete;
    TPrintingServices& operator=(const TPrintingServices&) = delete;

private:
    void Reap();

    mutable std::mutex m_lock;
    std::shared_ptr<TPrintJobsWatcher> m_printJobsWatcher;
    TPrintersWatcher* m_printersWatcher = nullptr;

    // Replaced watchers whose threads may still run, and the thread that waits for them (started
    // by the first replacement). The lock is a leaf.
    std::mutex m_retiredLock;
    std::condition_variable m_retiredWake;
    std::deque<std::shared_ptr<TPrintJobsWatcher>> m_retired;
    bool m_ending = false;
    std::unique_ptr<TThread> m_reaper;
};

} // namespace pb
