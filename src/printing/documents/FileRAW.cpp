#include "printing/documents/FileRAW.h"

#include "printing/kinds/FileCopy.h"
#include "printing/printer/AppPrinters.h"

#include <stdexcept>
#include <vector>

namespace pb {

namespace {

// The size of one hand-over to the spooler; the file is streamed, never read whole.
constexpr std::size_t kRawChunk = 256 * 1024;

} // namespace

std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TPrinter& printer)
{
    return std::make_unique<TFileRAW>(FilePath(), printer, *this);
}

uint32_t TFileRAW::PrintAll()
{
    CheckCopies(JobFileInfo.Copies);
    // The file is opened before anything reaches the spooler, so that a missing file leaves no job.
    TFileChunks chunks(FilePath, kRawChunk);
    Printer.SetRawMode(true);
    Printer.BeginDoc();
    try {
        const std::string refused = "Could not send the raw data to the printer \"" + Printer.PrinterName() + "\"";
        // A refused start fails the file whatever its size: an empty file would otherwise end
        // without a job, as if it had printed.
        if (!Printer.RawStartError().empty())
            throw EPrinter(refused + ": " + Printer.RawStartError());
        chunks.Copy(JobFileInfo.Copies, [&](const char* data, std::size_t size) {
            std::size_t done = 0;
            while (done < size) {
                int32_t written = 0;
                const int32_t count = static_cast<int32_t>(size - done);
                if (!Printer.Write(data + done, count, written) || written <= 0 || written > count)
                    throw EPrinter(refused);
                done += static_cast<std::size_t>(written);
            }
        });
    } catch (...) {
        // The error of the data is the one to report; the abort only leaves no job behind.
        try {
            Printer.Abort();
        } catch (const std::exception&) {
        }
        throw;
    }
    const int32_t id = Printer.EndDoc();
    return id > 0 ? static_cast<uint32_t>(id) : 0;
}

} // namespace pb
