#pragma once

// An office-like file (a Word, Excel or presentation file, RTF or OpenDocument text) of no stated
// type: converted to PDF by the office program when the object is made, and that PDF printed
// whole, in one job with every copy in it (collated).
//
// Thread: the GUI thread, inside the print operation; the conversion waits in a nested event loop.
// Errors: the constructor throws std::runtime_error "Could not convert "<file name>" to PDF:
// <class>: <reason>" when the office program is missing, cannot start or takes too long, and
// "Could not convert "<file name>" to PDF: <reason>" when it cannot open or convert the file.

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TConvertedDocument;

class TFileDocumentGeneric : public TFileBase {
public:
    TFileDocumentGeneric(std::string path, TPrinter& printer, TJobFileInfo& info);
    ~TFileDocumentGeneric() override;

    /// Prints every page of the converted document; the spooler's job id.
    uint32_t PrintAll() override;
    /// 1, whatever the file holds.
    int32_t GetPageCount() override { return 1; }

private:
    std::unique_ptr<TConvertedDocument> m_document;
};

} // namespace pb
