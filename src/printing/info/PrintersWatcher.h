#pragma once

// The printers watcher: tells its subscribers when a printer was added, changed or deleted.
//
// CUPS drops and merges its printer events, so the watcher's thread compares a snapshot of every
// queue with the one before it, every poll period: a new name is an addition (0x1), a name gone
// a deletion (0x4), any other difference in what the snapshot holds a change (0x2). Each printer
// gets one record, with its name and its current values as the printer class reports them; a
// deleted printer's record holds its name only.

#include "core/PeriodicThread.h"
#include "platform/EventLog.h"
#include "platform/PrinterInfoSource.h"
#include "printing/info/AppTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pb {

/// A printers callback: (change word, record, last). last is always false. The record belongs to
/// the watcher and lives only for the call.
using TPrintUpdateEvent = std::function<void(uint32_t evtType, const TExtendedInfoPrinter& update, bool last)>;

// Change words (after PRINTER_CHANGE_* of the Windows spooler).
inline constexpr uint32_t kPrinterChangeAdd = 0x1;
inline constexpr uint32_t kPrinterChangeSet = 0x2;
inline constexpr uint32_t kPrinterChangeDelete = 0x4;

/// The printers watcher. Subscribe, Unsubscribe, Running and Stop may be called from any thread;
/// callbacks run on the watcher's thread while the watcher's lock is held, so Unsubscribe
/// returns only after a running callback has returned. A callback may subscribe and unsubscribe
/// on its own thread (the lock is re-entrant) but must not wait for another thread that does. A
/// callback that throws is logged and the watcher goes on; a spooler that cannot be reached is
/// logged once per outage and asked again every period.
class TPrintersWatcher {
public:
    /// A subscription's identity; 0 means "refused".
    using TToken = uint64_t;
    static constexpr std::chrono::milliseconds kDefaultPollPeriod { 500 };

    /// log and source are not owned and must outlive the watcher; hostName is the SystemName of
    /// the records. Nothing runs until Start.
    TPrintersWatcher(EventLog& log, PrinterInfoSource& source, std::string hostName,
        std::chrono::milliseconds pollPeriod = kDefaultPollPeriod);
    /// Stops (see Stop).
    ~TPrintersWatcher();
    TPrintersWatcher(const TPrintersWatcher&) = delete;
    TPrintersWatcher& operator=(const TPrintersWatcher&) = delete;

    /// Starts the thread; Running is true from here on. Once only. Throws std::system_error when
    /// the thread cannot be made.
    void Start();
    /// Ends the thread and waits for it: at once, or when a running callback returns. Never from
    /// a callback.
    void Stop();
    bool Running() const { return m_running; }

    /// Adds callback under mask (called when mask & change != 0; a callback under two matching
    /// masks is called once per mask). 0, and nothing registered, while the watcher is not
    /// running; otherwise the subscription's token.
    TToken Subscribe(uint32_t mask, TPrintUpdateEvent callback);
    /// Removes the subscription; nothing for an unknown token.
    void Unsubscribe(TToken token);

private:
    struct TEntry {
        TToken token = 0;
        TPrintUpdateEvent callback;
    };
    /// What a change is told from.
    struct TState {
        int state = 0;
        std::vector<std::string> reasons;
        bool accepting = false, shared = false;
        int64_t configChangeTime = 0;
        std::string info, location, makeAndModel, deviceUri, documentFormatDefault;
        uint32_t type = 0;
        int xdpi = 0, ydpi = 0;
        std::optional<int64_t> queuedJobCount, pagesPerMinute;
        bool operator==(const TState&) const = default;
    };

    /// One poll: the snapshot compared and the spooler's failures logged.
    void Step();
    /// One snapshot compared with the last, its changes notified. Throws SpoolError.
    void Poll();
    void Notify(uint32_t change, const TExtendedInfoPrinter& record);

    EventLog& m_log;
    PrinterInfoSource& m_source;
    const std::string m_hostName;
    const std::chrono::milliseconds m_pollPeriod;
    std::atomic<bool> m_running { false };

    // The watcher's lock: the subscriptions; held while callbacks run.
    std::recursive_mutex m_lock;
    std::vector<std::pair<uint32_t, std::vector<TEntry>>> m_subscribers; ///< masks in first-subscription order
    TToken m_nextToken = 1;
    int m_notifying = 0; ///< depth of Notify calls on the watcher's thread

    // The poll thread's own state.
    std::map<std::string, TState> m_last;
    bool m_haveLast = false, m_failing = false;
    TPeriodicThread m_thread;
};

} // namespace pb
