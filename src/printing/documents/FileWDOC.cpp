/*
 * Converts the Word file once, on construction; page counts and printing both delegate to that
 * result.
 */
#include "printing/documents/FileWDOC.h"

#include "printing/documents/ConvertedDocument.h"
#include "printing/documents/JobFileInfos.h"

namespace pb {

// The conversion reads FilePath because path has already been moved into the base.
TFileWDOC::TFileWDOC(std::string path, TPrinter& printer, TJobFileDOCInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_document(ConvertDocument(
          FilePath, info.GetPassword(), printer, NotInstalledPrefix("Word"), "Error on printing Word doc: "))
{
}

// Defined here because the unique_ptr's deleter needs TConvertedDocument complete; the header only
// declares it.
TFileWDOC::~TFileWDOC() = default;

int32_t TFileWDOC::GetPageCount()
{
    return m_document->PageCount();
}

uint32_t TFileWDOC::PrintPages(const std::vector<std::string>& pages)
{
    return m_document->PrintPages(pages);
}

} // namespace pb
