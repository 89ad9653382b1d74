#pragma once

// The print-job operations on the fakes: a dispatcher over a recording connection with a test GUI
// thread, the process-wide printer object over the fake spooler (raw queues RAW1, the default, and
// RAW2), and a print-jobs watcher over a fake job source whose job states the test sets. Work
// folders go to a temporary folder of the test's own.

#include "DispatcherFixture.h"
#include "FakePrinters.h"
#include "PrintJobFrames.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/Handlers.h"
#include "printing/documents/DocumentTypes.h"
#include "printing/info/PrintJobsWatcher.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/OSPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace pb::test {

/// The job as the fake job source answers it.
inline TSpoolJobSnapshot JobSnapshot(uint32_t id, int state, const std::string& printer = "RAW1")
{
    TSpoolJobSnapshot job;
    job.id = id;
    job.printer = printer;
    job.name = "job " + std::to_string(id);
    job.user = "alice";
    job.state = state;
    job.timeCreated = 1700000000;
    if (state >= 5)
        job.timeProcessing = 1700000001;
    if (state >= 7)
        job.timeCompleted = 1700000002;
    return job;
}

/// A stand-in for a document type that prints page by page: each pass reports the next id of a
/// shared counter (0 when the counter is 0), the descriptor's password is read, duringPass (when
/// set) runs, and a file missing from the work folder fails as a document that cannot be opened
/// does. Registered while it lives.
class TScopedStandInDocuments {
public:
    struct Pass {
        std::string file;
        uint32_t id = 0;
        std::string password;
        size_t boxesBefore = 0; ///< message boxes shown before this pass
    };

    TScopedStandInDocuments(TDocumentType type, int32_t pages, std::atomic<uint32_t>& nextId,
        std::function<size_t()> boxes, std::function<void()> duringPass = {})
        : m_type(type)
        , m_duringPass(std::move(duringPass))
    {
        m_previous = DocumentTypes().Register(
            type, [this, pages, &nextId, boxes](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
                if (!std::filesystem::exists(path))
                    throw std::runtime_error("Could not open " + std::filesystem::path(path).filename().string());
                return std::make_unique<Document>(*this, path, printer, info, pages, nextId, boxes);
            });
    }
    ~TScopedStandInDocuments()
    {
        if (m_previous)
            DocumentTypes().Register(m_type, m_previous);
        else
            DocumentTypes().Unregister(m_type);
    }
    TScopedStandInDocuments(const TScopedStandInDocuments&) = delete;
    TScopedStandInDocuments& operator=(const TScopedStandInDocuments&) = delete;

    /// Every pass so far (GUI thread; read after the job's constructor returned).
    const std::vector<Pass>& Passes() const { return m_passes; }

private:
    class Document : public TFileBase {
    public:
        Document(TScopedStandInDocuments& owner, const std::string& path, TPrinter& printer, TJobFileInfo& info,
            int32_t pages, std::atomic<uint32_t>& nextId, std::function<size_t()> boxes)
            : TFileBase(path, printer, info)
            , m_owner(owner)
            , m_pages(pages)
            , m_nextId(nextId)
            , m_boxes(std::move(boxes))
        {
        }
        uint32_t PrintPages(const std::vector<std::string>&) override
        {
            Pass pass;
            pass.file = std::filesystem::path(FilePath).filename().string();
            pass.id = m_nextId.load() ? m_nextId++ : 0;
            pass.password = JobFileInfo.GetPassword();
            pass.boxesBefore = m_boxes();
            m_owner.m_passes.push_back(pass);
            if (m_owner.m_duringPass)
                m_owner.m_duringPass();
            return pass.id;
        }
        int32_t GetPageCount() override { return m_pages; }

    private:
        TScopedStandInDocuments& m_owner;
        int32_t m_pages;
        std::atomic<uint32_t>& m_nextId;
        std::function<size_t()> m_boxes;
    };

    TDocumentType m_type;
    std::function<void()> m_duringPass;
    TDocumentFactory m_previous;
    std::vector<Pass> m_passes;
};

class PrintJobFixture : public DispatcherFixture {
protected:
    static constexpr auto kWait = std::chrono::seconds(10);

    void SetUp() override
    {
        DispatcherFixture::SetUp();
        printing::RegisterHandlers(registry, Printing);
        Spooler.AddPrinter(RawPrinter("RAW1"));
        Spooler.AddPrinter(RawPrinter("RAW2"));
        Spooler.SetDefaultPrinter("RAW1");
        gui.Invoke([&] { InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler)); });
        Watcher = MakeWatcher();
        Printing.SetPrintJobsWatcher(Watcher);
    }
    void TearDown() override
    {
        DispatcherFixture::TearDown();
        Printing.SetPrintJobsWatcher(nullptr);
        Watcher.reset();
        gui.Invoke([] { FreePrinter(); });
    }

    std::shared_ptr<TPrintJobsWatcher> MakeWatcher()
    {
        auto watcher = std::make_shared<TPrintJobsWatcher>(log, 1, Jobs, std::chrono::milliseconds(2));
        watcher->Start();
        return watcher;
    }

    /// Sets the state the fake job source answers for id.
    void SetJob(uint32_t id, int state, const std::string& printer = "RAW1")
    {
        std::lock_guard guard(m_jobsLock);
        m_jobs[id] = JobSnapshot(id, state, printer);
        std::vector<TSpoolJobSnapshot> all;
        for (const auto& entry : m_jobs)
            all.push_back(entry.second);
        Jobs.SetJobs(std::move(all));
    }

    void Send(const std::string& frame) { DeliverBinary(frame); }

    /// Every reply of id, parsed.
    std::vector<Json> RepliesOf(const std::string& id) const
    {
        std::vector<Json> out;
        for (const std::string& text : connection.Texts()) {
            Json reply = ParseJson(text);
            if (reply.value("id", "") == id)
                out.push_back(std::move(reply));
        }
        return out;
    }
    /// The job-status objects among the replies of id.
    std::vector<Json> StatusesOf(const std::string& id) const
    {
        std::vector<Json> out;
        for (const Json& reply : RepliesOf(id))
            if (reply["type"] == "message" && reply.contains("data") && reply["data"].contains("state"))
                out.push_back(reply["data"]);
        return out;
    }
    static bool IsLast(const Json& reply) { return reply.contains("last"); }
    static bool IsData(const Json& reply, const Json& data)
    {
        return reply["type"] == "message" && reply.value("data", Json()) == data;
    }

    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool WaitForLast(const std::string& id) const
    {
        return WaitUntil([&] {
            for (const Json& reply : RepliesOf(id))
                if (IsLast(reply))
                    return true;
            return false;
        });
    }

    /// The work folders of jobs that are still on disk.
    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
            if (entry.path().filename().string().rfind("pfg", 0) == 0)
                out.push_back(entry.path().string());
        return out;
    }

    /// The fake spooler's jobs (it is used on the GUI thread only).
    std::vector<FakeSpoolApi::Job> SpooledJobs()
    {
        std::vector<FakeSpoolApi::Job> jobs;
        gui.Invoke([&] { jobs = Spooler.Jobs(); });
        return jobs;
    }

    /// The texts of the message boxes shown so far.
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> out;
        for (const auto& asked : prompter.AskedSoFar())
            if (asked.what == "message")
                out.push_back(asked.text);
        return out;
    }
    size_t Boxes() const { return BoxTexts().size(); }

    TempFolder Temp;
    // Set before the watcher's threads start: the operations make their work folders there.
    ScopedEnv TmpDir { "TMPDIR", Temp.Path().c_str() };
    FakeSpoolApi Spooler;
    FakePrinterInfoSource Jobs;
    TPrintingServices Printing;
    std::shared_ptr<TPrintJobsWatcher> Watcher;

private:
    std::mutex m_jobsLock;
    std::map<uint32_t, TSpoolJobSnapshot> m_jobs;
};

} // namespace pb::test
