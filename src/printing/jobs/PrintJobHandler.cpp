#include "printing/jobs/PrintJobHandler.h"

#include "core/Branding.h"
#include "core/FileUtils.h"
#include "printing/info/PrintJobsWatcher.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/PrinterTurns.h"
#include "printing/printer/WorkerWait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <stdexcept>

namespace pb {

void PrintJobFile(TClientPrintJobParser& job, TJobFileInfo& file, TRawModeRule rule)
{
    // A document of thousands of pages leaves its memory free but still held by the allocator's
    // arenas (the worker threads' among them): it goes back to the system once the file's
    // document is gone, also after a failure, so the program does not keep it until it ends.
    // Raw data is streamed and leaves nothing behind: its jobs skip the walk of the arenas, and so
    // does a small document, whose few freed megabytes the next one reuses. The walk after a
    // large document takes tens of milliseconds or more: a thread of its own does it while the
    // GUI thread serves, with the printer object held for this job meanwhile.
    struct TTrim {
        bool drawn;
        ~TTrim()
        {
            constexpr std::size_t kFreeKept = std::size_t(32) << 20;
            if (!drawn || ::mallinfo2().fordblks < kFreeKept)
                return;
            try {
                const TPrinterHold hold(*Printer);
                RunOnWorker([] { ::malloc_trim(0); });
            } catch (const std::exception&) {
                // No thread could start: the memory goes back with the next job's walk.
            }
        }
    } trim { job.FileType() != ftRaw && Printer };
    file.Folder = job.ExtractFile(file.FileName, file.ContentType);
    TClientPrintPrinterParser& kind = job.PrinterInfo();
    kind.Copies = file.Copies;
    const bool spoolerKind = dynamic_cast<TDefaultPrinter*>(&kind) || dynamic_cast<TInstalledPrinter*>(&kind)
        || dynamic_cast<TUserSelectedPrinter*>(&kind);
    // The program installs the printer object before it serves; the device kinds take it without
    // touching it.
    if (!Printer)
        throw std::runtime_error("No printer object is installed");
    if (spoolerKind || rule == TRawModeRule::EveryKind)
        Printer->SetRawMode(job.FileType() == ftRaw);
    kind.Print(file, *Printer);
    job.RemoveExtractedFile(file);
}

std::unique_ptr<TAppFileStream> KeepWaitingBody(TAppFileStream& body, std::unique_ptr<TStream>& keeper)
{
    const std::string folder = GetTempFolder();
    try {
        const int64_t size = body.GetSize();
        if (static_cast<uint64_t>(size) > WritableBeyondReserve(folder))
            throw std::runtime_error("the temporary folder has no room for it");
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error(std::strerror(errno));
        auto copy = std::make_unique<TFileStream>(fd);
        body.SetPosition(0);
        if (size > 0 && copy->CopyFrom(body, size) != size)
            throw std::runtime_error("Stream read error");
        keeper = std::move(copy);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The job cannot wait for the printer: ") + e.what());
    }
    return std::make_unique<TAppFileStream>(*keeper, 0, 0);
}

void SetDocumentEvents(TJobFileInfo& file, TSubscriber& handler, Prompter& prompter)
{
    file.OnDecryptPassword = [&handler](const std::string& encrypted) { return handler.Decrypt(encrypted); };
    file.OnDuplexMessage = [&prompter](const std::string& message) {
        ShowManualDuplexMessage(prompter, Branding().productName, message);
    };
}

TPrintJobHandler::TPrintJobHandler(
    SubscriberManager& dispatcher, int, const std::string& id, HandlerData data, TPrintingServices& printing)
    : TSubscriber(dispatcher, id)
    , m_body(std::move(data.body))
    , m_printing(printing)
    , m_prompter(dispatcher.Prompts())
{
    if (!m_body)
        throw std::invalid_argument("a print job needs its body");
    m_gate->handler = this;
    try {
        if (MustWaitForPrinter())
            m_body = KeepWaitingBody(*m_body, m_keptBody);
        m_jobParser = std::make_unique<TClientPrintJobParser>(*m_body);
    } catch (const std::exception& e) {
        EndWithError(e.what());
        return;
    }
    m_jobParser->SetPageOrigin(Dispatcher().Origin());
    SendData(Json { { "result", kParsingOk } }, false);
    // While another job's document is open (its job serves the GUI thread between sheets) or
    // other work waits for the printer object, this job waits its turn.
    RunWhenPrinterFree(m_printerWait, [this] { KeepAliveDuring([this] { PrintAndEnd(); }); });
}

void TPrintJobHandler::PrintAndEnd()
{
    try {
        PrintJobFiles();
    } catch (const std::exception& e) {
        CancelJob(e.what());
        return;
    }
    bool done = false;
    {
        std::lock_guard guard(m_jobMapLock);
        m_printingFinished = true;
        done = m_jobMap.empty() && !m_ended;
        m_ended = m_ended || done;
    }
    // Otherwise the followed jobs end the operation (OnJobStatus).
    if (done)
        EndDone();
}

TPrintJobHandler::~TPrintJobHandler()
{
    {
        std::lock_guard guard(m_gate->lock);
        m_gate->handler = nullptr;
    }
    std::vector<uint32_t> ids;
    {
        std::lock_guard guard(m_jobMapLock);
        for (const auto& entry : m_jobMap)
            ids.push_back(entry.first);
        m_jobMap.clear();
    }
    UnsubscribeJobs(ids);
    // The connection ended while jobs were followed (or before printing ended): nothing of the
    // job is needed any more.
    if (m_jobParser)
        m_jobParser->RemoveWorkFolder();
}

void TPrintJobHandler::Register(THandlerRegistry& registry, TPrintingServices& printing)
{
    registry.RegisterBinary(kPrintJob, "cpj\x02", FactoryOf<TPrintJobHandler>(printing));
}

Json TPrintJobHandler::NotWatchedReply(const std::string& folder)
{
    return Json { { "file", folder }, { "id", -1 }, { "description", kNotWatched } };
}

void TPrintJobHandler::PrintJobFiles()
{
    // The prompter, not the dispatcher: a job that waited its turn runs outside any call of the
    // dispatcher, which may be gone once its page has closed.
    Prompter& prompter = m_prompter;
    for (const auto& file : m_jobParser->Files()) {
        m_currentFile = file.get();
        file->OnJobCreated = [this](uint32_t jobId) { OnJobIdAssigned(jobId); };
        SetDocumentEvents(*file, *this, prompter);
        // The print dialog, the manual-duplex prompt and the office conversion run nested loops.
        KeepAliveDuring([&] { PrintJobFile(*m_jobParser, *file, TRawModeRule::SpoolerKinds); });
    }
}

void TPrintJobHandler::OnJobIdAssigned(uint32_t jobId)
{
    const std::string folder = m_currentFile ? m_currentFile->Folder : std::string();
    // The watcher the application holds now: a rebuilt one replaces the one this handler began with.
    const std::shared_ptr<TPrintJobsWatcher> watcher = jobId != 0 ? m_printing.PrintJobsWatcher() : nullptr;
    if (!watcher) {
        SendData(NotWatchedReply(folder), false);
        return;
    }
    {
        std::lock_guard guard(m_jobMapLock);
        m_jobMap[jobId] = folder;
    }
    m_subscriptions.emplace_back(jobId, watcher);
    watcher->Subscribe(jobId, [gate = m_gate](uint32_t id, const TPrintJobStatus& status, bool last) {
        std::lock_guard guard(gate->lock);
        if (gate->handler)
            gate->handler->OnJobStatus(id, status, last);
    });
}

void TPrintJobHandler::OnJobStatus(uint32_t jobId, const TPrintJobStatus& status, bool last)
{
    {
        std::lock_guard guard(m_jobMapLock);
        if (!m_jobMap.contains(jobId))
            return;
    }
    SendData(PrintJobStatusToJSON(status), false);
    if (!last)
        return;
    // The job leaves the map only after its final record went out, so that the constructor,
    // finding the map empty, can never send "ClientPrintJob done" ahead of that record.
    bool done = false;
    {
        std::lock_guard guard(m_jobMapLock);
        if (m_jobMap.erase(jobId) == 0)
            return;
        done = m_jobMap.empty() && m_printingFinished && !m_ended;
        m_ended = m_ended || done;
    }
    if (done)
        EndDone();
}

void TPrintJobHandler::CancelJob(const std::string& message)
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard guard(m_jobMapLock);
        m_ended = true;
        for (const auto& entry : m_jobMap)
            ids.push_back(entry.first);
        // Status records still on their way find no job and send nothing.
        m_jobMap.clear();
    }
    // Withdrawn before the error goes out: Unsubscribe waits for a record that is being sent, so
    // nothing but the last reply follows the error.
    UnsubscribeJobs(ids);
    const std::string text = kCancelled + m_jobParser->RelativeToWorkFolder(message);
    m_jobParser->RemoveWorkFolder();
    EndWithError(text);
}

void TPrintJobHandler::UnsubscribeJobs(const std::vector<uint32_t>& ids)
{
    if (ids.empty())
        return;
    const std::shared_ptr<TPrintJobsWatcher> current = m_printing.PrintJobsWatcher();
    for (const uint32_t id : ids) {
        if (current)
            current->Unsubscribe(id);
        for (const auto& [subscribed, made] : m_subscriptions)
            if (subscribed == id)
                if (const auto watcher = made.lock(); watcher && watcher != current)
                    watcher->Unsubscribe(id);
    }
}

void TPrintJobHandler::EndDone()
{
    // Every file has been printed and every followed job has ended.
    m_jobParser->RemoveWorkFolder();
    SendData(Json { { "result", kDone } }, true);
}

} // namespace pb
