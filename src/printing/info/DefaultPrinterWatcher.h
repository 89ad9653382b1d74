#pragma once

// The default-printer watcher: tells its owner when the user's default printer changed, so that
// the printer list can be read again. The user's default destination ("queue" or
// "queue/instance", as CUPS finds it from LPDEST, PRINTER, the user's lpoptions and the server's
// default) is read every poll period; only the value at reading time counts, so a change undone
// within one period is not reported.

#include "core/PeriodicThread.h"
#include "platform/EventLog.h"
#include "platform/PrinterInfoSource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pb {

/// The default-printer watcher. SetOnChange and Stop may be called from any thread; OnChange runs
/// on the watcher's thread. A spooler that cannot be reached is logged once per outage and asked
/// again every period (the last text seen stays); an OnChange that throws is logged.
class TDefaultPrinterWatcher {
public:
    static constexpr std::chrono::milliseconds kDefaultPollPeriod { 5000 };
    using TOnChange = std::function<void(const std::string& destination)>;

    /// log and source are not owned and must outlive the watcher. Nothing runs until Start.
    TDefaultPrinterWatcher(
        EventLog& log, PrinterInfoSource& source, std::chrono::milliseconds pollPeriod = kDefaultPollPeriod);
    /// Stops (see Stop).
    ~TDefaultPrinterWatcher();
    TDefaultPrinterWatcher(const TDefaultPrinterWatcher&) = delete;
    TDefaultPrinterWatcher& operator=(const TDefaultPrinterWatcher&) = delete;

    /// Starts the thread, which reads the first value at once; once only. Throws
    /// std::system_error when the thread cannot be made.
    void Start();
    /// Ends the thread and waits for it: at once, or when a running OnChange returns. Never from
    /// OnChange.
    void Stop();
    /// Called with the new text each time it differs from the last one read; may be empty
    /// (changes are then still tracked, and not reported later).
    void SetOnChange(TOnChange onChange);

private:
    /// One reading, compared with the last.
    void Step();

    EventLog& m_log;
    PrinterInfoSource& m_source;
    const std::chrono::milliseconds m_pollPeriod;

    std::mutex m_handlerLock; ///< guards m_onChange; held while it runs
    TOnChange m_onChange;

    // The poll thread's own state.
    std::string m_last;
    bool m_known = false, m_failing = false;
    TPeriodicThread m_thread;
};

} // namespace pb
