/*
 * The workbook is already converted when the constructor returns, so PrintAll only has to turn the
 * descriptor's two bounds into a span of pages counted from 1, check it and pass it to the
 * converted document.
 */
#include "printing/documents/FileWXLS.h"

#include "printing/documents/ConvertedDocument.h"
#include "printing/documents/JobFileInfos.h"

#include <algorithm>
#include <stdexcept>

namespace pb {

namespace {

constexpr const char* kFailure = "Error on printing Excel sheet: ";

} // namespace

// The conversion reads FilePath from the base class because path has been moved from by then.
TFileWXLS::TFileWXLS(std::string path, TPrinter& printer, TJobFileXLSInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_info(info)
    , m_document(ConvertDocument(FilePath, info.GetPassword(), printer, NotInstalledPrefix("Excel"), kFailure))
{
}

TFileWXLS::~TFileWXLS() = default;

uint32_t TFileWXLS::PrintAll()
{
    const int32_t count = m_document->PageCount();
    const int32_t from = m_info.FromPage > 0 ? m_info.FromPage : 1;
    // Of 10 pages, bounds 3 and 99 give 3 to 10.
    const int32_t to = m_info.ToPage > 0 ? std::min(m_info.ToPage, count) : count;
    // Tested first: with bounds 12 and 15 on 10 pages, the cut above makes to 10, and the next
    // check would blame to_page.
    if (from > count)
        throw std::runtime_error(std::string(kFailure) + "from_page " + std::to_string(from)
            + " is past the last page of the workbook (" + std::to_string(count) + ")");
    if (to < from)
        throw std::runtime_error(std::string(kFailure) + "to_page " + std::to_string(to) + " comes before from_page "
            + std::to_string(from));
    return m_document->PrintPages(PageList(from, to));
}

} // namespace pb
