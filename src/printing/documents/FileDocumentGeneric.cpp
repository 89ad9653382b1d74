#include "printing/documents/FileDocumentGeneric.h"

#include "printing/documents/ConvertedDocument.h"

namespace pb {

TFileDocumentGeneric::TFileDocumentGeneric(std::string path, TPrinter& printer, TJobFileInfo& info)
    : TFileBase(std::move(path), printer, info)
{
    const std::string failed = "Could not convert \"" + info.FileName + "\" to PDF: ";
    m_document = ConvertDocument(FilePath, std::string(), printer, failed, failed);
}

TFileDocumentGeneric::~TFileDocumentGeneric() = default;

uint32_t TFileDocumentGeneric::PrintAll()
{
    return m_document->PrintPages(PageList(1, m_document->PageCount()));
}

} // namespace pb
