#include "printing/jobs/PrintJobGroupHandler.h"

#include "printing/jobs/PrintJobHandler.h"
#include "printing/printer/PrinterTurns.h"

#include <stdexcept>

namespace pb {

TPrintJobGroupHandler::TPrintJobGroupHandler(
    SubscriberManager& dispatcher, int, const std::string& id, HandlerData data)
    : TSubscriber(dispatcher, id)
    , m_origin(dispatcher.Origin())
    , m_prompter(dispatcher.Prompts())
{
    if (!data.body)
        throw std::invalid_argument("a print-job group needs its body");
    try {
        std::unique_ptr<TAppFileStream> body = std::move(data.body);
        if (MustWaitForPrinter())
            body = KeepWaitingBody(*body, m_keptBody);
        m_groupParser = std::make_unique<TClientPrintJobGroupParser>(std::move(body));
    } catch (const std::exception& e) {
        EndWithError(e.what());
        return;
    }
    SendData(Json { { "result", TPrintJobHandler::kParsingOk } }, false);
    // The jobs wait their turn while the printer object is busy (PrinterTurns.h).
    RunWhenPrinterFree(m_printerWait, [this] {
        KeepAliveDuring([this] {
            PrintGroupJobs();
            SendLast();
        });
    });
}

void TPrintJobGroupHandler::Register(THandlerRegistry& registry)
{
    registry.RegisterBinary(kPrintJobGroup, "cpjg\x02", FactoryOf<TPrintJobGroupHandler>());
}

void TPrintJobGroupHandler::PrintGroupJobs()
{
    for (uint32_t i = 0; i < m_groupParser->Count(); ++i) {
        TClientPrintJobGroupParser::TGroupJob job;
        try {
            job = m_groupParser->GetJob(i);
        } catch (const std::exception& e) {
            SendError(e.what(), seReplyAndBox);
            continue;
        }
        PrintGroupJob(*job.Parser, i);
        // Nothing of this job is needed any more; the next job has a folder of its own.
        job.Parser->RemoveWorkFolder();
    }
    m_currentFile = nullptr;
}

void TPrintJobGroupHandler::PrintGroupJob(TClientPrintJobParser& job, uint32_t index)
{
    m_jobIndex = index;
    // What the dispatcher told at the start: a group that waited its turn runs outside any call of
    // the dispatcher, which may be gone once its page has closed.
    job.SetPageOrigin(m_origin);
    try {
        for (const auto& file : job.Files()) {
            m_currentFile = file.get();
            SetDocumentEvents(*file, *this, m_prompter);
            KeepAliveDuring([&] { PrintJobFile(job, *file, TRawModeRule::EveryKind); });
        }
    } catch (const std::exception& e) {
        SendError(TPrintJobHandler::kCancelled + job.RelativeToWorkFolder(e.what()), seReplyAndBox);
    }
}

} // namespace pb
