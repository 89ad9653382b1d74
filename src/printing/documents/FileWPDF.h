#pragma once

// A PDF document printed page by page: each listed page (its crop box, turned by its /Rotate) is
// placed on its own sheet as vector content (never rendered to a picture), at actual size or
// fitted, turned by quarter turns, centred as the descriptor asks, on the printable area or a
// custom paper.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: the constructor throws std::runtime_error "Could not open the PDF file "<name>": <cause>"
// (a wrong password or a damaged file) before anything is spooled; a custom paper or a listed page
// of no size or beyond any sheet raises std::range_error "Invalid values: ..." (Placement.h) before
// the document begins; a list entry that is not a number, or a page the document lacks, raises
// after the document begun here has been ended.

#include "printing/documents/FileBase.h"

#include <memory>

namespace pb {

class TJobFilePDFInfo;
class TPdfSource;

class TFileWPDF : public TFileBase {
public:
    /// Opens the file with the descriptor's password (GetPassword); the document stays open for
    /// both passes of a manual-duplex print.
    TFileWPDF(std::string path, TPrinter& printer, TJobFilePDFInfo& info);
    ~TFileWPDF() override;

    /// Places the listed pages (1 = first) in list order, one per sheet. The job id when the
    /// document was begun here (Abort and 0 for an empty list), 0 inside an open document.
    uint32_t PrintPages(const std::vector<std::string>& pages) override;
    int32_t GetPageCount() override;

    /// Pages at actual size are placed from the sheet's corner instead of the printable area's,
    /// for documents that were laid out on the whole sheet (converted office documents keep their
    /// own margins there). A custom paper keeps its own placement.
    bool FromSheetCorner = false;

private:
    TJobFilePDFInfo& m_info;
    std::shared_ptr<const TPdfSource> m_source;
};

} // namespace pb
