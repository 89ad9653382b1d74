#pragma once

// An office document converted to PDF and printed through the PDF path: what the Word, Excel and
// office-like document types share. The conversion runs when the document object is made (the
// office program opens the file then); pages of the PDF are placed at actual size from the sheet's
// corner (wide pages turned), one per sheet, in one job with the printer object's copies collated.
// A custom paper size is not used: the office program has laid the pages out on their own size.
//
// Thread: the GUI thread, inside the print operation, like the printer object.
// Errors: as each member says.

#include "core/WorkFolder.h"
#include "printing/documents/JobFileInfos.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class TFileWPDF;
class TPrinter;

class TConvertedDocument {
public:
    /// Converts the document at path with GetOfficeConverter() (opened with password when that is
    /// not empty) into a 0700 folder of its own under $TMPDIR and opens the PDF. The GUI thread
    /// goes on serving while the office program works, so other jobs may use printer meanwhile:
    /// afterwards the printer, paper, tray, duplex, orientation, copies, title and raw mode that
    /// were selected before are selected again. Throws the converter's EOfficeUnavailable and
    /// EOfficeConversion unchanged, and the printer layer's error when the printer cannot be
    /// selected again.
    TConvertedDocument(const std::string& path, const std::string& password, TPrinter& printer);
    ~TConvertedDocument();
    TConvertedDocument(const TConvertedDocument&) = delete;
    TConvertedDocument& operator=(const TConvertedDocument&) = delete;

    int32_t PageCount();
    /// Prints the listed pages of the PDF (1 = first) in list order with collated copies. The
    /// pages keep the size the office program laid them out on: a custom paper size of the file
    /// plays no part. The job id (0 inside a document that a file group holds open). The PDF
    /// path's errors pass through.
    uint32_t PrintPages(const std::vector<std::string>& pages);

private:
    TPrinter& m_printer;
    THeldFolder m_folder;
    TJobFilePDFInfo m_info;
    std::unique_ptr<TFileWPDF> m_pdf;
};

/// The document at path converted (TConvertedDocument), its failures worded for the document type:
/// an office program that is missing, cannot start or takes too long gives unavailablePrefix +
/// "<class>: <reason>"; one that cannot open or convert the file (damaged, wrong or missing
/// password) gives failurePrefix + the reason. Both as std::runtime_error; the printer layer's
/// errors pass through.
std::unique_ptr<TConvertedDocument> ConvertDocument(const std::string& path, const std::string& password,
    TPrinter& printer, const std::string& unavailablePrefix, const std::string& failurePrefix);
/// The unavailablePrefix of an office application's document type ("Word", "Excel"):
/// "Microsoft <application> seems not to be installed in this machine. " CR LF " ".
std::string NotInstalledPrefix(const std::string& application);

} // namespace pb
