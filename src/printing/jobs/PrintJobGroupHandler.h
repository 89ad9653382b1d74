#pragma once

// The print-job group operation (binary frames of code 1): several print jobs in one frame, each
// with its own printer description and files, printed one after the other. Spooler jobs are not
// followed.

#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "printing/jobs/ClientPrintJobGroupParser.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pb {

class TPrinterWait;

/// The group operation. Everything happens in the constructor, on the GUI thread (or, while the
/// printer object is busy, in the event that starts the group once its turn comes: PrinterTurns.h):
/// "Parsing OK. Starting printing", one error reply (and box) per job that does not parse or fails to print,
/// and a single last reply once every job was handled; a group body that does not parse gets its
/// error and the last reply. Group files get the password decryption and the manual-duplex
/// prompt of single jobs; no spooler job id is followed. Each job's work folder is removed once
/// that job is done with.
class TPrintJobGroupHandler : public TSubscriber {
public:
    static constexpr int kPrintJobGroup = 1;

    /// Takes the group body window (data.body) and prints the group (see the class comment).
    TPrintJobGroupHandler(SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data);

    /// Enters the operation for code 1: binary messages that begin with "cpjg" and the byte 2, the
    /// group body right after those five bytes.
    static void Register(THandlerRegistry& registry);

private:
    void PrintGroupJobs();
    void PrintGroupJob(TClientPrintJobParser& job, uint32_t index);

    const std::string m_origin;
    Prompter& m_prompter;
    // The copy of the body of a group that waits its turn, which the parser borrows.
    std::unique_ptr<TStream> m_keptBody;
    std::unique_ptr<TClientPrintJobGroupParser> m_groupParser;
    TJobFileInfo* m_currentFile = nullptr;
    uint32_t m_jobIndex = 0;
    /// The place in the printer object's queue while the group waits its turn.
    std::unique_ptr<TPrinterWait> m_printerWait;
};

} // namespace pb
