#pragma once

// An Excel workbook: converted to PDF by the office program when the object is made (with the
// descriptor's password, which reaches the office program on a pipe), then the page span that
// "from_page" and "to_page" select printed through the PDF path in one job, with the printer
// object's copies collated. A bound of 0 or less is open: both open print every page; a span
// that runs past the last page is cut there.
//
// Thread: the GUI thread, inside the print operation; the conversion waits in a nested event loop.
// Errors: the constructor throws std::runtime_error "Microsoft Excel seems not to be installed in
// this machine. " CR LF " <class>: <reason>" when the office program is missing, cannot start or
// takes too long, and "Error on printing Excel sheet: <reason>" when it cannot open the workbook
// (damaged, wrong or missing password). PrintAll throws "Error on printing Excel sheet: <reason>"
// for a span that holds no page of the workbook.

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TConvertedDocument;
class TJobFileXLSInfo;

class TFileWXLS : public TFileBase {
public:
    TFileWXLS(std::string path, TPrinter& printer, TJobFileXLSInfo& info);
    ~TFileWXLS() override;

    /// Prints the selected span; the spooler's job id.
    uint32_t PrintAll() override;
    /// 1, whatever the workbook holds (the span is the workbook's own matter).
    int32_t GetPageCount() override { return 1; }

private:
    TJobFileXLSInfo& m_info;
    std::unique_ptr<TConvertedDocument> m_document;
};

} // namespace pb
