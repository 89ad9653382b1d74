#pragma once

#include "platform/SpoolApi.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace pb {

/// A spooler for tests: printers are set up by the test, every call is recorded in Calls() as
/// one line ("OpenPrinter P1"), every job is kept in Jobs(), and each step can be made to fail.
/// Used from one thread.
class FakeSpoolApi : public SpoolApi {
public:
    /// The steps that FailNext can make fail.
    enum class Step { EnumPrinters, OpenPrinter, Defaults, Papers, Bins, StartRaw, Write, Finish, Submit, ActiveJobs };

    struct Printer {
        TSpoolPrinterInfo info;
        TSpoolDefaults defaults;
        std::vector<TSpoolPaper> papers;
        std::vector<TSpoolBin> bins;
    };

    struct Job {
        uint32_t id = 0;
        std::string printer, title, dataType;
        bool raw = false;
        /// The format of a submitted file: "application/pdf" (drawn documents) or
        /// "application/octet-stream" (files the spooler types itself).
        std::string format;
        std::string bytes; ///< raw bytes written, or the submitted file's content
        TSpoolJobOptions options;
        bool finished = false, aborted = false;
    };

    /// Adds a printer (or replaces the one with the same name).
    void AddPrinter(Printer printer)
    {
        RemovePrinter(printer.info.name);
        m_printers.push_back(std::move(printer));
    }
    void RemovePrinter(const std::string& name)
    {
        m_printers.erase(
            std::remove_if(m_printers.begin(), m_printers.end(), [&](const Printer& p) { return p.info.name == name; }),
            m_printers.end());
    }
    /// The printer named name; the test may change its settings between calls.
    Printer& PrinterNamed(const std::string& name)
    {
        for (Printer& p : m_printers)
            if (p.info.name == name)
                return p;
        throw std::out_of_range("no fake printer " + name);
    }
    void SetDefaultPrinter(std::string name) { m_default = std::move(name); }

    /// Makes count calls of step fail with text (SpoolError, or false where the call reports
    /// failure by its result), after skip calls that succeed.
    void FailNext(Step step, std::string text, int count = 1, int skip = 0)
    {
        m_failures[step] = { std::move(text), count, skip };
    }

    std::vector<std::string>& Calls() { return m_calls; }
    /// How many recorded calls begin with prefix.
    int CountCalls(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(
            m_calls.begin(), m_calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    std::vector<Job>& Jobs() { return m_jobs; }
    /// What ActiveJobs answers; the test fills it.
    std::vector<TSpoolJobInfo>& ActiveJobList() { return m_activeJobs; }
    /// The number of printers opened and not yet closed.
    int OpenHandles() const { return m_openHandles; }

    std::vector<TSpoolPrinterInfo> EnumPrinters() override
    {
        m_calls.push_back("EnumPrinters");
        Fail(Step::EnumPrinters);
        std::vector<TSpoolPrinterInfo> result;
        for (const Printer& p : m_printers)
            result.push_back(p.info);
        return result;
    }
    std::string DefaultPrinterName() override
    {
        m_calls.push_back("DefaultPrinterName");
        return m_default;
    }
    std::unique_ptr<SpoolPrinter> OpenPrinter(const std::string& name) override
    {
        m_calls.push_back("OpenPrinter " + name);
        // Comes before the lookup, so a scripted failure is used up even when the name is unknown.
        Fail(Step::OpenPrinter);
        for (const Printer& p : m_printers)
            if (p.info.name == name)
                return std::make_unique<Handle>(*this, name);
        throw SpoolError("The printer or class does not exist.", 1030);
    }

    std::vector<TSpoolJobInfo> ActiveJobs() override
    {
        m_calls.push_back("ActiveJobs");
        Fail(Step::ActiveJobs);
        return m_activeJobs;
    }

private:
    class RawDocument : public SpoolRawDocument {
    public:
        RawDocument(FakeSpoolApi& api, std::size_t job)
            : m_api(api)
            , m_job(job)
        {
        }
        uint32_t JobId() const override { return m_api.m_jobs[m_job].id; }
        bool Write(const void* data, std::size_t count) override
        {
            m_api.m_calls.push_back("Write " + std::to_string(count));
            if (m_api.Failing(Step::Write))
                return false;
            m_api.m_jobs[m_job].bytes.append(static_cast<const char*>(data), count);
            return true;
        }
        bool Finish() override
        {
            m_api.m_calls.push_back("Finish " + std::to_string(JobId()));
            if (m_api.Failing(Step::Finish))
                return false;
            m_api.m_jobs[m_job].finished = true;
            return true;
        }
        void Abort() override
        {
            m_api.m_calls.push_back("Abort " + std::to_string(JobId()));
            m_api.m_jobs[m_job].aborted = true;
        }

    private:
        FakeSpoolApi& m_api;
        std::size_t m_job;
    };

    class Handle : public SpoolPrinter {
    public:
        Handle(FakeSpoolApi& api, std::string name)
            : m_api(api)
            , m_name(std::move(name))
        {
            ++m_api.m_openHandles;
        }
        ~Handle() override
        {
            --m_api.m_openHandles;
            m_api.m_calls.push_back("ClosePrinter " + m_name);
        }
        const std::string& Name() const override { return m_name; }
        TSpoolDefaults Defaults() override
        {
            m_api.m_calls.push_back("Defaults " + m_name);
            m_api.Fail(Step::Defaults);
            return m_api.PrinterNamed(m_name).defaults;
        }
        std::vector<TSpoolPaper> Papers() override
        {
            m_api.m_calls.push_back("Papers " + m_name);
            m_api.Fail(Step::Papers);
            return m_api.PrinterNamed(m_name).papers;
        }
        std::vector<TSpoolBin> Bins() override
        {
            m_api.m_calls.push_back("Bins " + m_name);
            m_api.Fail(Step::Bins);
            return m_api.PrinterNamed(m_name).bins;
        }
        std::unique_ptr<SpoolRawDocument> StartRawDocument(
            const std::string& title, const std::string& dataType) override
        {
            m_api.m_calls.push_back("StartRawDocument " + m_name + " " + title + " " + dataType);
            m_api.Fail(Step::StartRaw);
            Job job;
            job.id = ++m_api.m_lastJobId;
            job.printer = m_name;
            job.title = title;
            job.dataType = dataType;
            job.raw = true;
            m_api.m_jobs.push_back(job);
            return std::make_unique<RawDocument>(m_api, m_api.m_jobs.size() - 1);
        }
        uint32_t SubmitDocument(
            const std::string& title, const std::string& pdfPath, const TSpoolJobOptions& options) override
        {
            m_api.m_calls.push_back("SubmitDocument " + m_name + " " + title);
            return Submit(title, pdfPath, options, "application/pdf");
        }
        uint32_t SubmitFile(const std::string& title, const std::string& path, const TSpoolJobOptions& options) override
        {
            m_api.m_calls.push_back("SubmitFile " + m_name + " " + title);
            return Submit(title, path, options, "application/octet-stream");
        }

    private:
        uint32_t Submit(
            const std::string& title, const std::string& path, const TSpoolJobOptions& options, std::string format)
        {
            m_api.Fail(Step::Submit);
            Job job;
            job.id = ++m_api.m_lastJobId;
            job.printer = m_name;
            job.title = title;
            job.options = options;
            job.format = std::move(format);
            std::ifstream in(path, std::ios::binary);
            job.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            job.finished = true;
            m_api.m_jobs.push_back(job);
            return job.id;
        }

        FakeSpoolApi& m_api;
        std::string m_name;
    };

    // Consumes one step of the script: skipped calls are used up first, then failures. Returns
    // true when this call must fail and leaves the text in m_lastFailure. Call it once per
    // operation, since each call counts.
    bool Failing(Step step)
    {
        auto it = m_failures.find(step);
        if (it == m_failures.end() || it->second.count <= 0)
            return false;
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        --it->second.count;
        m_lastFailure = it->second.text;
        return true;
    }
    // For methods that report failure by throwing; Write and Finish use Failing directly because
    // they return false instead.
    void Fail(Step step)
    {
        if (Failing(step))
            throw SpoolError(m_lastFailure, 1280);
    }

    std::vector<Printer> m_printers;
    std::string m_default;
    // An entry whose count has reached 0 stays in the map and has no effect until FailNext sets it
    // again.
    struct Failure {
        std::string text;
        int count = 0, skip = 0;
    };
    std::map<Step, Failure> m_failures;
    std::string m_lastFailure;
    std::vector<std::string> m_calls;
    std::vector<Job> m_jobs;
    std::vector<TSpoolJobInfo> m_activeJobs;
    // Raised before use, so the first job gets id 101.
    uint32_t m_lastJobId = 100;
    int m_openHandles = 0;
};

} // namespace pb
