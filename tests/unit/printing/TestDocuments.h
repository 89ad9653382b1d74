#pragma once

#include "printing/documents/DocumentTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pb::test {

/// A document of a given page count that records the page lists it was asked to print (and the
/// custom paper size it was handed) and answers with scripted job ids (0 once they run out).
class TPagesDocument : public TFileBase {
public:
    TPagesDocument(const std::string& path, TPrinter& printer, TJobFileInfo& info, int32_t pages,
        std::vector<uint32_t> ids, std::vector<std::string>* log)
        : TFileBase(path, printer, info)
        , m_pages(pages)
        , m_ids(std::move(ids))
        , m_log(log)
    {
    }
    uint32_t PrintPages(const std::vector<std::string>& pages) override
    {
        std::string line = "pages:";
        for (const std::string& p : pages)
            line += (line.back() == ':' ? "" : ",") + p;
        m_log->push_back(line);
        if (HasCustomPaperSize())
            m_log->push_back("custom:" + std::to_string(CustomPaperSize->Width) + "x"
                + std::to_string(CustomPaperSize->Height) + " unit " + std::to_string(CustomPaperSize->Units));
        if (m_next >= m_ids.size())
            return 0;
        return m_ids[m_next++];
    }
    int32_t GetPageCount() override { return m_pages; }

private:
    int32_t m_pages;
    std::vector<uint32_t> m_ids;
    std::size_t m_next = 0;
    std::vector<std::string>* m_log;
};

/// Registers a TPagesDocument factory for a document type while it lives, and puts back what was
/// there before. Log() holds "path:<file path>" and each printed page list.
class TScopedPagesType {
public:
    TScopedPagesType(TDocumentType type, int32_t pages, std::vector<uint32_t> ids = {})
        : m_type(type)
    {
        m_previous = DocumentTypes().Register(
            type, [this, pages, ids](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
                m_log.push_back("path:" + path);
                return std::make_unique<TPagesDocument>(path, printer, info, pages, ids, &m_log);
            });
    }
    ~TScopedPagesType()
    {
        if (m_previous)
            DocumentTypes().Register(m_type, m_previous);
        else
            DocumentTypes().Unregister(m_type);
    }
    TScopedPagesType(const TScopedPagesType&) = delete;
    TScopedPagesType& operator=(const TScopedPagesType&) = delete;

    std::vector<std::string>& Log() { return m_log; }

private:
    TDocumentType m_type;
    TDocumentFactory m_previous;
    std::vector<std::string> m_log;
};

} // namespace pb::test
