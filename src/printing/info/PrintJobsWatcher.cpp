#include "printing/info/PrintJobsWatcher.h"

#include "printing/info/PrinterSnapshot.h"
#include "printing/info/PrinterStatus.h"
#include "settings/ConfigManager.h"

#include <algorithm>
#include <exception>
#include <string>

namespace pb {

namespace {

constexpr size_t kWatcherStackSize = 4 * 1024 * 1024;

} // namespace

bool IsFinalJobState(int state)
{
    return state >= 7; // 7 canceled, 8 aborted, 9 completed
}

TPrintJobStatus PrintJobRecordOf(const TSpoolJobSnapshot& job, const std::vector<std::string>& printerReasons)
{
    TPrintJobStatus r;
    r.Id.SetValue(job.id);
    if (!job.name.empty())
        r.Name.SetValue(job.name);
    if (!job.paper.empty())
        r.Paper.SetValue(job.paper);
    if (job.priority)
        r.Priority.SetValue(static_cast<uint32_t>(*job.priority));
    const uint32_t status = JobStatusOf(job.state, job.stateReasons, printerReasons);
    r.State.SetValue(status);
    r.StateDescription.SetValue(JoinWords(JobStatusToStrings(status)));
    if (job.timeCreated > 0)
        r.DateCreation.SetValue(UtcSecondsToDateTime(job.timeCreated));
    if (job.timeProcessing > 0)
        r.DateProcessing.SetValue(UtcSecondsToDateTime(job.timeProcessing));
    if (job.timeCompleted > 0)
        r.DateCompleted.SetValue(UtcSecondsToDateTime(job.timeCompleted));
    // CUPS never reports job-impressions, so TotalPages stays absent; nor bytes printed.
    if (job.impressionsCompleted)
        r.CompletedPages.SetValue(static_cast<uint32_t>(std::clamp<int64_t>(*job.impressionsCompleted, 0, 0xFFFFFFFF)));
    if (!job.printer.empty())
        r.Printer.SetValue(job.printer);
    if (!job.user.empty())
        r.User.SetValue(job.user);
    if (job.kOctets)
        r.TotalBytes.SetValue(static_cast<uint32_t>(std::clamp<int64_t>(*job.kOctets * 1024, 0, 0xFFFFFFFF)));
    return r;
}

TPrintJobsWatcher::TPrintJobsWatcher(
    EventLog& log, int threadCount, PrinterInfoSource& source, std::chrono::milliseconds pollPeriod)
    : m_log(log)
    , m_source(source)
    , m_threadCount(threadCount > 0 ? threadCount : AvailableProcessorCount())
    , m_pollPeriod(pollPeriod)
{
}

TPrintJobsWatcher::~TPrintJobsWatcher()
{
    Stop();
}

void TPrintJobsWatcher::Start()
{
    if (m_dispatcher)
        return;
    // Each thread counts itself out as its last step, after its last use of the watcher's state.
    const auto start = [this](void (TPrintJobsWatcher::*loop)()) {
        const auto count = [this](int step) {
            const std::lock_guard<std::mutex> lock(m_endLock);
            m_threadsRunning += step;
            m_endWake.notify_all();
        };
        count(1);
        try {
            return std::make_unique<TThread>(
                [this, loop, count] {
                    (this->*loop)();
                    count(-1);
                },
                kWatcherStackSize);
        } catch (...) {
            count(-1);
            throw;
        }
    };
    m_dispatcher = start(&TPrintJobsWatcher::DispatchLoop);
    m_poller = start(&TPrintJobsWatcher::PollLoop);
}

bool TPrintJobsWatcher::Ended() const
{
    const std::lock_guard<std::mutex> lock(m_endLock);
    return m_threadsRunning == 0;
}

void TPrintJobsWatcher::WaitUntilEnded() const
{
    std::unique_lock<std::mutex> lock(m_endLock);
    m_endWake.wait(lock, [this] { return m_threadsRunning == 0; });
}

void TPrintJobsWatcher::Stop()
{
    RequestStop();
    if (m_poller)
        m_poller->Join();
    if (m_dispatcher)
        m_dispatcher->Join();
}

void TPrintJobsWatcher::RequestStop()
{
    m_stopping = true;
    {
        const std::lock_guard<std::mutex> lock(m_pollLock);
        m_pollWake.notify_all();
    }
    {
        const std::lock_guard<std::mutex> lock(m_queueLock);
        m_queueWake.notify_all();
    }
}

void TPrintJobsWatcher::Subscribe(uint32_t jobId, TPrintJobUpdateEvent callback)
{
    TPrintJobsWatcher* successor = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_successor) {
            AddSubscription(jobId, std::move(callback));
            return;
        }
        successor = m_successor;
    }
    // Passed on after this lock is let go: waiting for the successor's lock while holding this
    // one could meet a callback of the successor that calls here.
    successor->Subscribe(jobId, std::move(callback));
}

void TPrintJobsWatcher::TakeOverSubscriptions(TPrintJobsWatcher& old)
{
    if (&old == this)
        return;
    const std::lock_guard<std::recursive_mutex> oldLock(old.m_lock);
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [jobId, subscription] : old.m_subscribers)
        for (TPrintJobUpdateEvent& callback : subscription.callbacks)
            AddSubscription(jobId, std::move(callback));
    old.m_subscribers.clear();
    old.m_successor = this;
    old.m_successorShare = weak_from_this().lock();
    const std::lock_guard<std::mutex> oldPoll(old.m_pollLock);
    old.m_watched.clear();
}

void TPrintJobsWatcher::AddSubscription(uint32_t jobId, TPrintJobUpdateEvent callback)
{
    auto [it, created] = m_subscribers.try_emplace(jobId);
    it->second.callbacks.push_back(std::move(callback));
    if (!created)
        return;
    it->second.generation = m_nextGeneration++;
    const std::lock_guard<std::mutex> pollLock(m_pollLock);
    TWatched& watched = m_watched[jobId];
    watched = TWatched {};
    watched.generation = it->second.generation;
    m_fresh = true;
    m_pollWake.notify_all();
}

void TPrintJobsWatcher::Unsubscribe(uint32_t jobId)
{
    TPrintJobsWatcher* successor = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_successor) {
            if (m_subscribers.erase(jobId) > 0)
                Forget(jobId);
            return;
        }
        successor = m_successor;
    }
    successor->Unsubscribe(jobId);
}

void TPrintJobsWatcher::Forget(uint32_t jobId)
{
    const std::lock_guard<std::mutex> pollLock(m_pollLock);
    m_watched.erase(jobId);
}

void TPrintJobsWatcher::Push(TPrintJobStatus record, uint64_t generation)
{
    const std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(TQueued { std::move(record), generation });
    m_queueWake.notify_one();
}

void TPrintJobsWatcher::PollLoop()
{
    struct TRead {
        uint32_t id;
        uint64_t generation;
        std::optional<TSpoolJobSnapshot> job;
        std::optional<SpoolError> failure;
    };
    auto nextPoll = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_pollLock);
    while (!m_stopping) {
        if (m_watched.empty())
            m_pollWake.wait(lock, [&] { return m_stopping || !m_watched.empty(); });
        else if (!m_fresh)
            m_pollWake.wait_until(lock, nextPoll, [&] { return m_stopping.load() || m_fresh; });
        if (m_stopping)
            break;
        const auto now = std::chrono::steady_clock::now();
        const bool due = now >= nextPoll;
        if (due)
            nextPoll = now + m_pollPeriod;
        // A new subscription is read at once, alone; the others wait for their period.
        std::vector<TRead> reads;
        for (const auto& [id, watched] : m_watched)
            if (due || watched.fresh)
                reads.push_back(TRead { id, watched.generation, std::nullopt, std::nullopt });
        m_fresh = false;
        if (reads.empty())
            continue;

        lock.unlock();
        // Each job on its own: one that cannot be read waits for the next period, the others are
        // delivered.
        std::vector<std::string> stoppedPrinters;
        for (TRead& read : reads) {
            if (m_stopping)
                break;
            try {
                read.job = m_source.Job(read.id);
            } catch (const SpoolError& e) {
                read.failure = e;
                continue;
            }
            if (read.job && read.job->state == 6)
                stoppedPrinters.push_back(read.job->printer);
        }
        // A stopped job's words take its printer's reasons (paper out, offline).
        std::vector<TSpoolPrinterSnapshot> printers;
        if (!stoppedPrinters.empty()) {
            try {
                printers = m_source.Printers(false);
            } catch (const SpoolError&) {
                // The job's own state still says enough.
            }
        }
        lock.lock();
        if (m_stopping)
            break;
        for (TRead& read : reads) {
            const auto it = m_watched.find(read.id);
            if (it == m_watched.end() || it->second.generation != read.generation)
                continue; // unsubscribed meanwhile
            TWatched& watched = it->second;
            if (read.failure) {
                // Once per outage of the job: it is read again every period, quietly.
                if (!watched.failing)
                    m_log.Write(EventType::Error,
                        "Error in Print Jobs Watcher. Printer: `" + watched.printer + "` OS Error: "
                            + std::to_string(read.failure->Code()) + ". Description: " + read.failure->what());
                watched.failing = true;
                continue;
            }
            watched.failing = false;
            const uint32_t first = watched.fresh ? kJobChangeFirstSight : kJobChangeSet;
            watched.fresh = false;
            if (!read.job) {
                // The spooler no longer knows the job: it has left the queue.
                TPrintJobStatus gone;
                gone.Id.SetValue(read.id);
                gone.ChangeFlags.SetValue(first | kJobChangeDelete);
                Push(std::move(gone), read.generation);
                m_watched.erase(it);
                continue;
            }
            const TSpoolJobSnapshot& job = *read.job;
            TSeen seen { job.state, job.stateReasons, job.impressionsCompleted, job.timeCreated, job.timeProcessing,
                job.timeCompleted };
            if (first == kJobChangeSet && watched.seen == seen)
                continue;
            watched.seen = seen;
            watched.printer = job.printer;
            std::vector<std::string> printerReasons;
            for (const TSpoolPrinterSnapshot& p : printers)
                if (p.name == job.printer)
                    printerReasons = p.stateReasons;
            TPrintJobStatus record = PrintJobRecordOf(job, printerReasons);
            const bool final = IsFinalJobState(job.state);
            record.ChangeFlags.SetValue(first | (final ? kJobChangeDelete : 0));
            Push(std::move(record), read.generation);
            if (final)
                m_watched.erase(it);
        }
    }
}

void TPrintJobsWatcher::DispatchLoop()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (true) {
        m_queueWake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        TQueued item = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        Deliver(item);
        lock.lock();
    }
}

void TPrintJobsWatcher::Deliver(const TQueued& item)
{
    if (!item.record.Id.HasValue())
        return;
    const uint32_t jobId = item.record.Id.GetValue();
    const bool last
        = item.record.ChangeFlags.HasValue() && (item.record.ChangeFlags.GetValue() & kJobChangeDelete) != 0;
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    // By index over the live list: a callback may subscribe (the list grows) or unsubscribe (it
    // goes) on this thread; each callback is copied out before it runs.
    for (size_t i = 0;; ++i) {
        const auto it = m_subscribers.find(jobId);
        if (it == m_subscribers.end() || it->second.generation != item.generation || i >= it->second.callbacks.size())
            break;
        const TPrintJobUpdateEvent callback = it->second.callbacks[i];
        if (!callback)
            continue;
        try {
            callback(jobId, item.record, last);
        } catch (const std::exception& e) {
            m_log.Write(EventType::Error,
                "Error in Print Jobs Watcher. Job: " + std::to_string(jobId) + ". Description: " + e.what());
        } catch (...) {
            m_log.Write(EventType::Error,
                "Error in Print Jobs Watcher. Job: " + std::to_string(jobId) + ". Description: unknown error");
        }
    }
    if (!last)
        return;
    // The last record ends the subscription; later records of the id reach nobody.
    const auto it = m_subscribers.find(jobId);
    if (it != m_subscribers.end() && it->second.generation == item.generation) {
        m_subscribers.erase(it);
        Forget(jobId);
    }
}

} // namespace pb
