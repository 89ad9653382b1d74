#pragma once

// The print-job operation (binary frames of code 0): decodes the body, prints the job's files one
// after the other with the printer kind the job names, then follows every spooler job that
// printing made through the print-jobs watcher and tells the page each change, until the last
// followed job has ended ("ClientPrintJob done", the last reply).

#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "printing/PrintingServices.h"
#include "printing/info/AppTypes.h"
#include "printing/jobs/ClientPrintJobParser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pb {

class Prompter;
class TPrintJobsWatcher;
class TPrinterWait;

/// Which printer kinds have the printer object's raw mode set from the job's data type before a
/// file is printed: the spooler kinds only (default, installed, user-selected), or every kind.
enum class TRawModeRule { SpoolerKinds, EveryKind };

/// Prints one file of a job: extracts it into the job's work folder (its Folder), hands its
/// copies to the job's printer kind, sets the printer object's raw mode by rule, prints it, and
/// removes it from the work folder again.
/// GUI thread. Throws whatever extraction, the kind or the document type throws; without a
/// printer object, std::runtime_error.
void PrintJobFile(TClientPrintJobParser& job, TJobFileInfo& file, TRawModeRule rule);

/// The body of a job that waits its turn for the printer object (PrinterTurns.h), which
/// outlives the delivery of its message: the connection reuses its upload file once the delivery
/// returns, so body's bytes are copied into an unlinked file of the temporary folder, held by
/// keeper, and a window over that file is returned. GUI thread. Throws std::runtime_error "The job
/// cannot wait for the printer: ..." when the folder lacks the room beyond its free-space reserve
/// (the uploads' one) or the copy fails.
std::unique_ptr<TAppFileStream> KeepWaitingBody(TAppFileStream& body, std::unique_ptr<TStream>& keeper);

/// Has the descriptor's password decrypted by handler (TSubscriber::Decrypt) and its
/// manual-duplex prompt shown through prompter. Both run on the GUI thread while the file prints.
void SetDocumentEvents(TJobFileInfo& file, TSubscriber& handler, Prompter& prompter);

/// The print-job operation. Everything up to the end of printing happens in the constructor, on
/// the GUI thread, or, while the printer object is busy (PrinterTurns.h), in the event that starts
/// the job once its turn comes; the status of the followed spooler jobs arrives on the print-jobs watcher's
/// thread (OnJobStatus), which may end the operation there.
///
/// Locks: the job map's lock comes after the watcher's lock; no reply is sent and no watcher is
/// called while it is held. "ClientPrintJob done" (and any other last reply) is decided exactly
/// once, under that lock. The work folder is removed once, when the operation ends (done,
/// failure, or release), never while a later file of the job may still need it.
class TPrintJobHandler : public TSubscriber {
public:
    static constexpr int kPrintJob = 0;
    static constexpr const char* kParsingOk = "Parsing OK. Starting printing";
    static constexpr const char* kDone = "ClientPrintJob done";
    static constexpr const char* kCancelled = "Job cancelled: ";
    static constexpr const char* kNotWatched = "Print job of this file could not be watched";

    /// Takes the body window (data.body) and does the whole print job (see the class comment);
    /// follows its spooler jobs at the print-jobs watcher that printing holds at each moment.
    TPrintJobHandler(
        SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TPrintingServices& printing);
    /// Withdraws the subscriptions still held (waiting for a status callback that is running),
    /// then removes the work folder when the operation did not already. GUI thread.
    ~TPrintJobHandler() override;

    /// Enters the operation for code 0: binary messages that begin with "cpj" and the byte 2, the
    /// job body right after those four bytes.
    static void Register(THandlerRegistry& registry, TPrintingServices& printing);

    /// The reply for a print pass whose spooler job cannot be followed.
    static Json NotWatchedReply(const std::string& folder);

private:
    // Lets a watcher callback reach the handler only while it exists: the destructor clears the
    // pointer under the gate's lock, so it waits for a callback that is running and none enters
    // afterwards (the callback that sent the last reply may still be running when the release comes).
    struct TCallbackGate {
        std::mutex lock;
        TPrintJobHandler* handler = nullptr;
    };

    /// Prints the files, then ends the operation (done) or leaves that to the followed jobs; a
    /// failure cancels the job.
    void PrintAndEnd();
    void PrintJobFiles();
    void OnJobIdAssigned(uint32_t jobId);
    void OnJobStatus(uint32_t jobId, const TPrintJobStatus& status, bool last);
    /// The end after a failure: subscriptions withdrawn, work folder removed, error reply (paths
    /// relative to the work folder), last reply, then the error box (TSubscriber::EndWithError).
    void CancelJob(const std::string& message);
    /// Withdraws the subscriptions of ids at the watcher the application holds now and at the one
    /// each was made at. GUI thread.
    void UnsubscribeJobs(const std::vector<uint32_t>& ids);
    /// Removes the work folder, then sends "ClientPrintJob done" and the last reply.
    void EndDone();

    // Declared before the parser, which borrows them, so that they are freed after it: the copy
    // of the body of a job that waits its turn, and the body (a window over the message, or over
    // that copy).
    std::unique_ptr<TStream> m_keptBody;
    std::unique_ptr<TAppFileStream> m_body;
    std::unique_ptr<TClientPrintJobParser> m_jobParser;
    TJobFileInfo* m_currentFile = nullptr;
    TPrintingServices& m_printing;
    Prompter& m_prompter;

    std::mutex m_jobMapLock;
    std::map<uint32_t, std::string> m_jobMap; ///< followed job id -> work folder of its file
    bool m_printingFinished = false;
    bool m_ended = false; ///< the last reply is decided (done or cancelled)

    /// Every subscription made, with the watcher it was made at (GUI thread only).
    std::vector<std::pair<uint32_t, std::weak_ptr<TPrintJobsWatcher>>> m_subscriptions;
    std::shared_ptr<TCallbackGate> m_gate = std::make_shared<TCallbackGate>();
    /// The place in the printer object's queue while the job waits its turn.
    std::unique_ptr<TPrinterWait> m_printerWait;
};

} // namespace pb
