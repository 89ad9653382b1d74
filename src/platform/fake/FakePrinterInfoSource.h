#pragma once

#include "platform/PrinterInfoSource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <strings.h>

namespace pb {

/// Printer and job descriptions for tests: what the test sets is what the calls return. Counts
/// the default writes; a scripted failure makes Printers and Jobs (or the reads of one job)
/// throw, and a scripted refusal makes default writes not take. Thread-safe.
class FakePrinterInfoSource : public PrinterInfoSource {
public:
    void SetPrinters(std::vector<TSpoolPrinterSnapshot> printers)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_printers = std::move(printers);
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
    /// A non-empty text makes Printers, Jobs, Job and DefaultDestination throw SpoolError with it.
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

    std::vector<TSpoolPrinterSnapshot> Printers(bool withPapers) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        std::vector<TSpoolPrinterSnapshot> printers = m_printers;
        if (!withPapers)
            for (TSpoolPrinterSnapshot& p : printers)
                p.paperNames.clear();
        return printers;
    }
    std::vector<TSpoolJobSnapshot> Jobs() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        return m_jobs;
    }
    std::optional<TSpoolJobSnapshot> Job(uint32_t id) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_jobQueries.push_back(id);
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
        if (!m_failure.empty())
            throw SpoolError(m_failure, 1280);
        return m_destination;
    }
    std::string DefaultPrinterName() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_default;
    }
    bool SetDefaultPrinterName(const std::string& queue) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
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
    mutable std::mutex m_lock;
    std::vector<TSpoolPrinterSnapshot> m_printers;
    std::vector<TSpoolJobSnapshot> m_jobs;
    std::string m_default, m_destination, m_failure;
    std::map<uint32_t, std::string> m_jobFailures;
    std::vector<uint32_t> m_jobQueries;
    bool m_ignoreWrites = false;
    int m_writes = 0;
};

} // namespace pb
