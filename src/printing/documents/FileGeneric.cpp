#include "printing/documents/FileGeneric.h"

#include "printing/printer/AppPrinters.h"

#include <stdexcept>

namespace pb {

TFileGeneric::TFileGeneric(std::string path, TPrinter& printer, TJobFileInfo& info)
    : TFileBase(std::move(path), printer, info)
{
}

uint32_t TFileGeneric::PrintAll()
{
    try {
        return Printer.PrintFile(FilePath, JobFileInfo.FileName);
    } catch (const EPrinter& e) {
        throw std::runtime_error(JobFileInfo.FileName + ": " + e.what());
    }
}

} // namespace pb
