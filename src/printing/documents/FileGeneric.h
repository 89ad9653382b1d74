#pragma once

// A file the program does not draw itself, handed to the spooler as it is: the print server types
// it by its content and converts it as the queue needs (PDF, PostScript, text and pictures go
// through its filters). One job, titled with the file's name, with every copy in it.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: PrintAll throws std::runtime_error "<file name>: <the spooler's text>" when the server
// refuses the file, also when it cannot type or convert it; nothing is then reported as printed.

#include "printing/documents/FileBase.h"

namespace pb {

class TFileGeneric : public TFileBase {
public:
    TFileGeneric(std::string path, TPrinter& printer, TJobFileInfo& info);

    /// Submits the file on the selected printer with the printer object's copies (collated);
    /// the spooler's job id.
    uint32_t PrintAll() override;
    /// 1, whatever the file holds.
    int32_t GetPageCount() override { return 1; }
};

} // namespace pb
