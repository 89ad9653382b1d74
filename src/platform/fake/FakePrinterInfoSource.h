#pragma once

#include "platform/PrinterInfoSource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

namespace pb {

/// Printer and job descriptions for tests: what the test sets is what the calls return. Records
/// every call ("Printers", "PrintersWithPapers", "Capabilities Q" per queue asked, "Jobs", "Job 7",
/// "DefaultPrinterName", "DefaultDestination", "SetDefaultPrinterName Q") and counts the default
/// writes; a scripted failure makes Printers, Capabilities and Jobs (or the reads of one job) throw, and a scripted
/// refusal makes default writes not take; a hold makes Printers and Capabilities wait, as a slow
/// spooler does, and a hold of job reads makes the reads of jobs wait. Thread-safe.
class FakePrinterInfoSource : public PrinterInfoSource {
public:
    void SetPrinters(std::vector<TSpoolPrinterSnapshot> printers)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_printers = std::move(printers);
    }
    /// What Capabilities answers for the installed printer queue; a printer without capabilities
    /// of its own answers its snapshot's paper names and nothing else.
    void SetCapabilities(const std::string& queue, TSpoolCapabilities capabilities)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_capabilities[queue] = std::move(capabilities);
    }
    void SetJobs(std::vector<TSpoolJobSnapshot> jobs)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_jobs = std::move(jobs);
    }
    void SetDefault(std::string queue)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_destination = queue;
        m_default = std::move(queue);
    }
    /// The default destination text ("queue" or "queue/instance"); SetDefault sets both.
    void SetDefaultDestination(std::string destination)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_destination = std::move(destination);
    }
    /// A non-empty text makes Printers, Capabilities, Jobs, Job and DefaultDestination throw
    /// SpoolError with it.
    void FailWith(std::string text)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_failure = std::move(text);
    }
    /// A non-empty text makes Job(id) throw SpoolError with it, for that id only; "" ends it.
    void FailJob(uint32_t id, std::string text)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (text.empty())
            m_jobFailures.erase(id);
        else
            m_jobFailures[id] = std::move(text);
    }
    /// When set, default writes are counted but do not change the default.
    void IgnoreDefaultWrites(bool ignore)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_ignoreWrites = ignore;
    }
    int DefaultWrites() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_writes;
    }
    /// The ids that Job was asked about, in the order asked.
    std::vector<uint32_t> JobQueries() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_jobQueries;
    }
    /// Every call recorded so far, in order.
    std::vector<std::string> Calls() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    /// What the recorded calls cost a spooler that answers each in one request, but reads the
    /// papers of Printers(true) and the capabilities with one request per printer, as
    /// PrinterInfoSource describes the calls.
    int Requests() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    /// How many recorded calls begin with prefix.
    int CountCalls(const std::string& prefix) const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count_if(
            m_calls.begin(), m_calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    /// From now on Printers and Capabilities wait, before they do anything, until Release, or for
    /// 10 s at most: a test whose own thread ends up waiting in such a call fails instead of
    /// hanging.
    void Hold()
    {
        const std::lock_guard<std::mutex> lock(m_holdLock);
        m_held = true;
    }
    /// Lets every waiting and later call go on.
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_holdLock);
            m_held = false;
        }
        m_holdChanged.notify_all();
    }
    /// Waits until calls calls wait at the hold, at most timeout; whether they came.
    bool WaitForHeldCalls(int calls, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_holdLock);
        return m_holdChanged.wait_for(lock, timeout, [&] { return m_heldCalls >= calls; });
    }
    /// Forgets the recorded calls and their requests.
    void ClearCalls()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
        m_requests = 0;
    }

    std::vector<TSpoolPrinterSnapshot> Printers(bool withPapers) override
    {
        WaitWhileHeld();
        const std::lock_guard<std::mutex> lock(m_lock);
        Record(
            withPapers ? "PrintersWithPapers" : "Printers", withPapers ? 1 + static_cast<int>(m_printers.size()) : 1);
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        std::vector<TSpoolPrinterSnapshot> printers = m_printers;
        if (!withPapers)
            for (TSpoolPrinterSnapshot& p : printers)
                p.paperNames.clear();
        return printers;
    }
    std::vector<std::optional<TSpoolCapabilities>> Capabilities(const std::vector<std::string>& queues) override
    {
        WaitWhileHeld();
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        std::vector<std::optional<TSpoolCapabilities>> result;
        for (const std::string& queue : queues) {
            Record("Capabilities " + queue);
            const auto it = std::find_if(m_printers.begin(), m_printers.end(),
                [&](const TSpoolPrinterSnapshot& p) { return strcasecmp(p.name.c_str(), queue.c_str()) == 0; });
            if (it == m_printers.end()) {
                result.emplace_back();
            } else if (const auto own = m_capabilities.find(it->name); own != m_capabilities.end()) {
                result.emplace_back(own->second);
            } else {
                result.emplace_back(TSpoolCapabilities { it->paperNames, {}, 0, 0, false });
            }
        }
        return result;
    }
    std::vector<TSpoolJobSnapshot> Jobs() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Record("Jobs");
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        return m_jobs;
    }
    /// While held, Job waits (a spooler request that does not answer) until the hold ends.
    void HoldJobReads(bool hold)
    {
        const std::lock_guard<std::mutex> lock(m_holdLock);
        m_holdJobs = hold;
        m_holdChanged.notify_all();
    }
    /// Waits until a Job call waits in the hold; false after timeout.
    bool WaitForHeldJobRead(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_holdLock);
        return m_holdChanged.wait_for(lock, timeout, [this] { return m_heldJobReads > 0; });
    }

    std::optional<TSpoolJobSnapshot> Job(uint32_t id) override
    {
        {
            std::unique_lock<std::mutex> hold(m_holdLock);
            if (m_holdJobs) {
                ++m_heldJobReads;
                m_holdChanged.notify_all();
                m_holdChanged.wait(hold, [this] { return !m_holdJobs; });
                --m_heldJobReads;
            }
        }
        const std::lock_guard<std::mutex> lock(m_lock);
        m_jobQueries.push_back(id);
        Record("Job " + std::to_string(id));
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        if (const auto failure = m_jobFailures.find(id); failure != m_jobFailures.end())
            throw SpoolError(failure->second, 1280);
        for (const TSpoolJobSnapshot& j : m_jobs)
            if (j.id == id)
                return j;
        return std::nullopt;
    }
    std::string DefaultDestination() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Record("DefaultDestination");
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        return m_destination;
    }
    std::string DefaultPrinterName() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Record("DefaultPrinterName");
        return m_default;
    }
    bool SetDefaultPrinterName(const std::string& queue) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Record("SetDefaultPrinterName " + queue);
        const auto it = std::find_if(m_printers.begin(), m_printers.end(),
            [&](const TSpoolPrinterSnapshot& p) { return strcasecmp(p.name.c_str(), queue.c_str()) == 0; });
        if (it == m_printers.end())
            return false;
        ++m_writes;
        if (!m_ignoreWrites)
            m_destination = m_default = it->name;
        return strcasecmp(m_default.c_str(), queue.c_str()) == 0;
    }

private:
    void WaitWhileHeld()
    {
        std::unique_lock<std::mutex> lock(m_holdLock);
        if (!m_held)
            return;
        ++m_heldCalls;
        m_holdChanged.notify_all();
        m_holdChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !m_held; });
        --m_heldCalls;
    }

    /// Notes a call that cost requests (the lock is held).
    void Record(std::string call, int requests = 1)
    {
        m_calls.push_back(std::move(call));
        m_requests += requests;
    }

    mutable std::mutex m_lock;
    std::vector<TSpoolPrinterSnapshot> m_printers;
    std::vector<TSpoolJobSnapshot> m_jobs;
    std::map<std::string, TSpoolCapabilities> m_capabilities;
    std::string m_default, m_destination, m_failure;
    std::map<uint32_t, std::string> m_jobFailures;
    std::vector<uint32_t> m_jobQueries;
    std::vector<std::string> m_calls;
    int m_requests = 0;
    bool m_ignoreWrites = false;
    int m_writes = 0;
    // The hold has a lock of its own: the calls wait at it without holding m_lock.
    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    bool m_held = false;
    int m_heldCalls = 0;
    bool m_holdJobs = false;
    int m_heldJobReads = 0;
};

} // namespace pb
