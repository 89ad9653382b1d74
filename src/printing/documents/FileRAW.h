#pragma once

// Raw printer data (label and receipt printer languages, PCL ...) handed to the spooler byte for
// byte as one raw document: every copy goes into the same document, so the spooler shows one job.
// The data is sent as the file holds it, a "PCC=<copies>|" prefix included.
//
// Thread: the GUI thread. Errors: the file's open and read errors ("Cannot open file ..."),
// CheckCopies, and "Could not send the raw data to the printer "<name>"" when the spooler takes
// no data, followed by ": <the spooler's reason>" when it refused to start the document (the
// document is then aborted).

#include "printing/documents/FileBase.h"

namespace pb {

/// The descriptor of a raw print job's data; its copies come from the data's "PCC=" prefix, or 1.
class TJobFileRAW : public TJobFileInfo {
public:
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// Prints a raw file through the printer object in raw mode.
class TFileRAW : public TFileBase {
public:
    using TFileBase::TFileBase;

    /// Streams the file into one raw document once per copy (never held in memory whole); the
    /// document's spooler job id.
    uint32_t PrintAll() override;
    int32_t GetPageCount() override { return 1; }
};

} // namespace pb
