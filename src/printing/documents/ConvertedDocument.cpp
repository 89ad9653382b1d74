#include "printing/documents/ConvertedDocument.h"

#include "printing/WorkFolders.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/OfficeConverter.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/PrinterSelection.h"

#include <stdexcept>

namespace pb {

namespace {

THeldFolder MakeConversionFolder()
{
    try {
        return THeldFolder::MakeUnique(kConvertedFolderPrefix);
    } catch (const std::system_error& e) {
        throw EOfficeStartError(std::string("cannot make a folder for the converted document: ") + e.what());
    }
}

} // namespace

TConvertedDocument::TConvertedDocument(const std::string& path, const std::string& password, TPrinter& printer)
    : m_printer(printer)
    , m_folder(MakeConversionFolder())
{
    // A failure here removes the folder with the members already made.
    m_info.Folder = m_folder.Path();
    m_info.FileName = "document.pdf";
    // Pages keep their own size; a wide page goes on a portrait sheet turned, as a printer
    // driver turns a landscape section.
    m_info.AutoRotate = true;
    // Jobs that run while the office program works may select other settings.
    WaitKeepingSelection(printer, [&] { GetOfficeConverter().Convert(path, password, m_info.FilePath()); });
    m_pdf = std::make_unique<TFileWPDF>(m_info.FilePath(), printer, m_info);
    m_pdf->FromSheetCorner = true;
}

// The PDF is closed before its folder goes (members go in reverse order).
TConvertedDocument::~TConvertedDocument() = default;

int32_t TConvertedDocument::PageCount()
{
    return m_pdf->GetPageCount();
}

uint32_t TConvertedDocument::PrintPages(const std::vector<std::string>& pages)
{
    // Collation is a job option: only a document begun here can ask for it.
    TScopedJobOption collate(m_printer.Collate);
    if (!m_printer.Printing())
        collate.Set();
    return m_pdf->PrintPages(pages);
}

std::unique_ptr<TConvertedDocument> ConvertDocument(const std::string& path, const std::string& password,
    TPrinter& printer, const std::string& unavailablePrefix, const std::string& failurePrefix)
{
    try {
        return std::make_unique<TConvertedDocument>(path, password, printer);
    } catch (const EOfficeUnavailable& e) {
        throw std::runtime_error(unavailablePrefix + e.ClassName() + ": " + e.what());
    } catch (const EOfficeConversion& e) {
        throw std::runtime_error(failurePrefix + e.what());
    }
}

std::string NotInstalledPrefix(const std::string& application)
{
    return "Microsoft " + application + " seems not to be installed in this machine. " + "\r\n" + " ";
}

} // namespace pb
