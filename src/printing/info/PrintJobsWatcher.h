#pragma once

// The print-jobs watcher: follows the spooler jobs whose ids were subscribed and hands each change
// of a job to that job's callbacks as a TPrintJobStatus, the final one flagged last.
//
// CUPS has no change notification worth using (events are dropped, nothing waits), so a poll
// thread asks the spooler about the subscribed ids only: at once when an id is subscribed (a raw
// job is often finished by then, and must still get its one last record), then every poll period
// while any id is subscribed; it asks nothing while none is. It queues a record whenever a job's
// state, reasons, completed pages or times moved. A job whose read fails is logged once per outage
// and read again at the next period; the jobs read with it are delivered as usual. The dispatch
// thread takes the records out in arrival order and calls the job's callbacks.

#include "core/Thread.h"
#include "platform/EventLog.h"
#include "platform/PrinterInfoSource.h"
#include "printing/info/AppTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pb {

/// A job's callback: (job id, record, last). The record belongs to the watcher and lives only
/// for the call.
using TPrintJobUpdateEvent = std::function<void(uint32_t jobId, const TPrintJobStatus& update, bool last)>;

// Change words of the records (after PRINTER_CHANGE_* of the Windows spooler).
inline constexpr uint32_t kJobChangeFirstSight = 0x100; ///< the first record of a subscription
inline constexpr uint32_t kJobChangeSet = 0x200; ///< the job changed
inline constexpr uint32_t kJobChangeDelete = 0x400; ///< final: ended, or gone from the spooler

/// The job's record as pages receive it: the status word from its state and reasons (a stopped
/// job also takes printerReasons into account), times only when reached, sizes in bytes.
TPrintJobStatus PrintJobRecordOf(const TSpoolJobSnapshot& job, const std::vector<std::string>& printerReasons);
/// True when a job in that job-state has ended (canceled, aborted, completed).
bool IsFinalJobState(int state);

/// The print-jobs watcher. Subscribe, Unsubscribe, ThreadCount and Stop may be called from any
/// thread; callbacks run on the watcher's dispatch thread while the watcher's lock is held, so
/// Unsubscribe returns only after a callback of that watcher that is running has returned. A
/// callback may subscribe and unsubscribe on its own thread (the lock is re-entrant) but must not
/// wait for another thread that does. A callback that throws is logged; delivery goes on.
class TPrintJobsWatcher : public std::enable_shared_from_this<TPrintJobsWatcher> {
public:
    static constexpr std::chrono::milliseconds kDefaultPollPeriod { 250 };

    /// threadCount above 0 is kept, else the processor count; the spooler has no use for worker
    /// threads, so the count is only reported. log and source are not owned and must outlive the
    /// watcher. Nothing runs until Start.
    TPrintJobsWatcher(EventLog& log, int threadCount, PrinterInfoSource& source,
        std::chrono::milliseconds pollPeriod = kDefaultPollPeriod);
    /// Stops (see Stop).
    ~TPrintJobsWatcher();
    TPrintJobsWatcher(const TPrintJobsWatcher&) = delete;
    TPrintJobsWatcher& operator=(const TPrintJobsWatcher&) = delete;

    /// Starts the poll and dispatch threads; once only. Throws std::system_error when a thread
    /// cannot be made.
    void Start();
    /// Ends both threads and waits for them: at once, or when a callback that is running or a
    /// spooler request of the poller returns. Records still queued are dropped. Never from a
    /// callback.
    void Stop();
    /// Tells both threads to end and returns at once: each ends at its next step (a spooler
    /// request still running finishes first, and what it read is dropped). Any thread.
    void RequestStop();
    /// True once both threads have ended (or were never started), so that Stop, and the last
    /// share's destructor, no longer wait. Any thread.
    bool Ended() const;
    /// Waits until Ended. Any thread but the watcher's own.
    void WaitUntilEnded() const;

    /// Appends callback to the job's list; the first callback of an id has the job read at once.
    /// The same callback may be added twice (it is then called twice). On a watcher whose
    /// subscriptions were taken over, the call goes to the watcher that took them.
    void Subscribe(uint32_t jobId, TPrintJobUpdateEvent callback);
    /// Removes the job's whole list; nothing for an id without one. On a watcher whose
    /// subscriptions were taken over, the call goes to the watcher that took them.
    void Unsubscribe(uint32_t jobId);
    /// Moves every subscription of old to this watcher, callbacks in their order, so that a
    /// rebuilt watcher follows the running jobs on: each job is read at once and reported with
    /// its current state (a record old had not delivered yet is never lost, at worst a state is
    /// told twice). old delivers nothing more, and from now on passes every Subscribe and
    /// Unsubscribe to this watcher: a holder of old that subscribes or withdraws later (a
    /// handler made before the rebuild) reaches the subscriptions where they are. old keeps a
    /// share of this watcher when it is held by shared_ptr; otherwise this watcher must outlive
    /// every later use of old. Takes old's lock, then this one's.
    void TakeOverSubscriptions(TPrintJobsWatcher& old);
    /// The thread count the watcher was made with, after the rule above.
    int ThreadCount() const { return m_threadCount; }

private:
    struct TQueued {
        TPrintJobStatus record;
        uint64_t generation; ///< of the subscription the record was made for
    };
    struct TSubscription {
        uint64_t generation = 0;
        std::vector<TPrintJobUpdateEvent> callbacks;
    };
    /// What the poller last saw of a job, to tell a change.
    struct TSeen {
        int state = 0;
        std::vector<std::string> reasons;
        std::optional<int64_t> impressions;
        int64_t created = 0, processing = 0, completed = 0;
        bool operator==(const TSeen&) const = default;
    };
    struct TWatched {
        uint64_t generation = 0;
        bool fresh = true; ///< not read since it was subscribed
        std::optional<TSeen> seen;
        std::string printer; ///< the job's queue, once seen
        bool failing = false; ///< the last read of the job failed (logged once per outage)
    };

    void PollLoop();
    void DispatchLoop();
    void Push(TPrintJobStatus record, uint64_t generation);
    void Deliver(const TQueued& item);
    void Forget(uint32_t jobId);
    /// Adds callback to the job's list under m_lock; a new list has the job read at once.
    void AddSubscription(uint32_t jobId, TPrintJobUpdateEvent callback);

    EventLog& m_log;
    PrinterInfoSource& m_source;
    const int m_threadCount;
    const std::chrono::milliseconds m_pollPeriod;

    // The watcher's lock: the subscriptions; held while callbacks run.
    std::recursive_mutex m_lock;
    std::map<uint32_t, TSubscription> m_subscribers;
    uint64_t m_nextGeneration = 1;
    // Set once, under m_lock, by the watcher that took the subscriptions over; never changed.
    TPrintJobsWatcher* m_successor = nullptr;
    std::shared_ptr<TPrintJobsWatcher> m_successorShare;

    // The poller's state (a leaf after m_lock).
    std::mutex m_pollLock;
    std::condition_variable m_pollWake;
    std::map<uint32_t, TWatched> m_watched;
    bool m_fresh = false; ///< some id waits for its first read

    // The record queue (a leaf).
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<TQueued> m_queue;

    std::atomic<bool> m_stopping { false };
    // How many of the two threads run (a leaf).
    mutable std::mutex m_endLock;
    mutable std::condition_variable m_endWake;
    int m_threadsRunning = 0;
    std::unique_ptr<TThread> m_poller, m_dispatcher;
};

} // namespace pb
