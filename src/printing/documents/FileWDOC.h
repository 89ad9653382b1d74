#pragma once

// A Word document: converted to PDF by the office program when the object is made (with the
// descriptor's password, which reaches the office program on a pipe), then printed page by page
// through the PDF path, so that page ranges, reverse order and both manual-duplex passes pick
// pages of the one conversion; copies are the printer object's, collated, in one job per pass.
//
// Thread: the GUI thread, inside the print operation; the conversion waits in a nested event loop.
// Errors: the constructor throws std::runtime_error "Microsoft Word seems not to be installed in
// this machine. " CR LF " <class>: <reason>" when the office program is missing, cannot start or
// takes too long, and "Error on printing Word doc: <reason>" when it cannot open the document
// (damaged, wrong or missing password).

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TConvertedDocument;
class TJobFileDOCInfo;

class TFileWDOC : public TFileBase {
public:
    TFileWDOC(std::string path, TPrinter& printer, TJobFileDOCInfo& info);
    ~TFileWDOC() override;

    /// Prints the listed pages (1 = first) in list order; the spooler's job id.
    uint32_t PrintPages(const std::vector<std::string>& pages) override;
    /// The pages of the converted document.
    int32_t GetPageCount() override;

private:
    std::unique_ptr<TConvertedDocument> m_document;
};

} // namespace pb
