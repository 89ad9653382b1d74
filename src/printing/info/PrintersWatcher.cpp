/*
 * Polls the spooler on a periodic thread, compares the printers found with those of the poll
 * before and calls the subscribers whose mask matches a difference. Step runs Poll and absorbs
 * spooler errors; Poll builds the differences and hands them one by one to Notify, which walks the
 * subscriptions. The snapshot state belongs to the poll thread alone and needs no lock, while the
 * subscription lists are shared with callers and guarded by the recursive lock. Start has to come
 * before Subscribe, which otherwise refuses.
 */
#include "printing/info/PrintersWatcher.h"

#include "core/AppUtils.h"
#include "printing/info/PrinterSnapshot.h"

#include <algorithm>
#include <exception>

namespace pb {

namespace {

constexpr size_t kWatcherStackSize = 4 * 1024 * 1024;

} // namespace

TPrintersWatcher::TPrintersWatcher(
    EventLog& log, PrinterInfoSource& source, std::string hostName, std::chrono::milliseconds pollPeriod)
    : m_log(log)
    , m_source(source)
    , m_hostName(std::move(hostName))
    , m_pollPeriod(pollPeriod)
{
}

// The thread has to end first, since Step uses the members destroyed after this body.
TPrintersWatcher::~TPrintersWatcher()
{
    Stop();
}

void TPrintersWatcher::Start()
{
    // Set before the thread runs: a subscription right after Start must be taken.
    m_running = true;
    m_thread.Start([this] { Step(); }, m_pollPeriod, kWatcherStackSize);
}

void TPrintersWatcher::Stop()
{
    m_thread.Stop();
}

TPrintersWatcher::TToken TPrintersWatcher::Subscribe(uint32_t mask, TPrintUpdateEvent callback)
{
    if (!m_running)
        return 0;
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Grouped by the exact mask, not by overlap: 0x1 and 0x3 get separate lists, and both are
    // called for an addition.
    auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(), [&](const auto& s) { return s.first == mask; });
    if (it == m_subscribers.end()) {
        m_subscribers.emplace_back(mask, std::vector<TEntry> {});
        it = std::prev(m_subscribers.end());
    }
    // Counting starts at 1, so 0 stays free to mean "refused".
    const TToken token = m_nextToken++;
    it->second.push_back(TEntry { token, std::move(callback) });
    return token;
}

void TPrintersWatcher::Unsubscribe(TToken token)
{
    if (token == 0)
        return;
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [mask, entries] : m_subscribers) {
        if (m_notifying > 0) {
            // A callback unsubscribes while the lists are walked: blank the entry, Notify drops it.
            for (TEntry& e : entries)
                if (e.token == token)
                    e = TEntry {};
        } else {
            std::erase_if(entries, [&](const TEntry& e) { return e.token == token; });
        }
    }
}

void TPrintersWatcher::Notify(uint32_t change, const TExtendedInfoPrinter& record)
{
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    ++m_notifying;
    // By index over the live lists: a callback may add subscriptions on this thread; each callback
    // is copied out before it runs.
    for (size_t m = 0; m < m_subscribers.size(); ++m) {
        // Mask 0x3 takes a change of 0x2 (0x3 & 0x2 = 0x2) but not a deletion (0x3 & 0x4 = 0).
        if ((m_subscribers[m].first & change) == 0)
            continue;
        for (size_t i = 0; i < m_subscribers[m].second.size(); ++i) {
            // A reference would not do: a callback that subscribes can make the vector reallocate,
            // and one that unsubscribes itself blanks the entry it is running from.
            const TPrintUpdateEvent callback = m_subscribers[m].second[i].callback;
            if (!callback)
                continue;
            try {
                callback(change, record, false);
            } catch (const std::exception& e) {
                m_log.Write(
                    EventType::Error, std::string("In PrintersWatcher a subscriber failed. Description: ") + e.what());
            } catch (...) {
                m_log.Write(EventType::Error, "In PrintersWatcher a subscriber failed. Description: unknown error");
            }
        }
    }
    // Only the outermost call erases, because erasing in a nested one would shift the entries
    // under the indexes of the outer loops. Emptied mask lists stay, which keeps their order.
    if (--m_notifying == 0)
        for (auto& [mask, entries] : m_subscribers)
            std::erase_if(entries, [](const TEntry& e) { return !e.callback; });
}

void TPrintersWatcher::Poll()
{
    std::vector<TSpoolPrinterSnapshot> printers = m_source.Printers(false);
    std::map<std::string, TState> now;
    for (const TSpoolPrinterSnapshot& p : printers)
        now[p.name] = TState { p.state, p.stateReasons, p.accepting, p.shared, p.configChangeTime, p.info, p.location,
            p.makeAndModel, p.deviceUri, p.documentFormatDefault, p.type, p.xdpi, p.ydpi, p.queuedJobCount,
            p.pagesPerMinute };
    if (!m_haveLast) {
        // The first answer is the baseline: the printers that are there are no news.
        m_last = std::move(now);
        m_haveLast = true;
        return;
    }
    // Holds pointers into printers, which therefore must stay unchanged until the last Notify
    // below.
    std::vector<std::pair<uint32_t, const TSpoolPrinterSnapshot*>> changes;
    for (const TSpoolPrinterSnapshot& p : printers) {
        const auto before = m_last.find(p.name);
        if (before == m_last.end())
            changes.emplace_back(kPrinterChangeAdd, &p);
        else if (!(before->second == now[p.name]))
            changes.emplace_back(kPrinterChangeSet, &p);
    }
    std::vector<std::string> deleted;
    for (const auto& [name, state] : m_last)
        if (now.find(name) == now.end())
            deleted.push_back(name);
    // Comes after both comparisons, which need the old and the new map intact.
    m_last = std::move(now);
    if (changes.empty() && deleted.empty())
        return;

    // Deletion records carry no default flag, so the spooler is asked only when something was
    // added or changed.
    const std::string defaultName = changes.empty() ? std::string() : m_source.DefaultPrinterName();
    for (const auto& [change, p] : changes)
        Notify(change, PrinterRecordOf(*p, !defaultName.empty() && SameTextLower(p->name, defaultName), m_hostName));
    // Deletions go last: a renamed queue is reported as 0x1 for the new name, then 0x4 for the
    // old.
    for (const std::string& name : deleted) {
        TExtendedInfoPrinter record;
        record.Name.SetValue(name);
        Notify(kPrinterChangeDelete, record);
    }
}

void TPrintersWatcher::Step()
{
    try {
        Poll();
        // A poll that succeeds ends the outage, so the next failure is logged again.
        m_failing = false;
    } catch (const SpoolError& e) {
        // Once per outage; the next period asks again, and the snapshot before the outage stays
        // the one compared with, so changes made meanwhile are still reported.
        if (!m_failing)
            m_log.Write(EventType::Error,
                "In PrintersWatcher OS Error: " + std::to_string(e.Code()) + ". Description: " + e.what());
        m_failing = true;
    }
}

} // namespace pb
