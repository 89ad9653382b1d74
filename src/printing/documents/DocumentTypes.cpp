#include "printing/documents/DocumentTypes.h"

#include "printing/documents/FileDocumentGeneric.h"
#include "printing/documents/FileGeneric.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/FileWTIF.h"
#include "printing/documents/FileWTXT.h"
#include "printing/documents/FileWXLS.h"
#include "printing/documents/JobFileInfos.h"

#include <stdexcept>

namespace pb {

std::string DocumentTypeName(TDocumentType type)
{
    switch (type) {
    case TDocumentType::Image:
        return "image";
    case TDocumentType::DocumentGeneric:
        return "office document";
    case TDocumentType::Word:
        return "Word";
    case TDocumentType::Excel:
        return "Excel";
    case TDocumentType::Pdf:
        return "PDF";
    case TDocumentType::Text:
        return "text";
    case TDocumentType::Group:
        return "file group";
    case TDocumentType::Tif:
        return "TIF";
    case TDocumentType::Generic:
        return "generic";
    }
    return "unknown";
}

TDocumentFactory TDocumentTypes::Register(TDocumentType type, TDocumentFactory factory)
{
    std::lock_guard guard(m_lock);
    TDocumentFactory previous = std::move(m_factories[type]);
    m_factories[type] = std::move(factory);
    return previous;
}

void TDocumentTypes::Unregister(TDocumentType type)
{
    std::lock_guard guard(m_lock);
    m_factories.erase(type);
}

std::unique_ptr<TFileBase> TDocumentTypes::Create(TDocumentType type, TPrinter& printer, TJobFileInfo& info) const
{
    TDocumentFactory factory;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_factories.find(type);
        if (it != m_factories.end())
            factory = it->second;
    }
    if (!factory)
        throw std::runtime_error(
            "Printing of " + DocumentTypeName(type) + " files is not supported (" + info.FileName + ")");
    return factory(info.FilePath(), printer, info);
}

namespace {

/// Enters the document class TDocument for type, built on descriptors of class TInfo.
template <typename TDocument, typename TInfo> void RegisterTyped(TDocumentTypes& types, TDocumentType type)
{
    types.Register(
        type, [type](const std::string& path, TPrinter& printer, TJobFileInfo& info) -> std::unique_ptr<TFileBase> {
            auto* typed = dynamic_cast<TInfo*>(&info);
            if (!typed)
                throw std::logic_error(
                    "A " + DocumentTypeName(type) + " document needs a " + DocumentTypeName(type) + " descriptor");
            return std::make_unique<TDocument>(path, printer, *typed);
        });
}

} // namespace

void RegisterDocumentTypes(TDocumentTypes& types)
{
    RegisterTyped<TFileImage, TJobFileInfo>(types, TDocumentType::Image);
    RegisterTyped<TFileWPDF, TJobFilePDFInfo>(types, TDocumentType::Pdf);
    RegisterTyped<TFileWTIF, TJobFileTIFInfo>(types, TDocumentType::Tif);
    RegisterTyped<TFileWTXT, TJobFileTXTInfo>(types, TDocumentType::Text);
    RegisterTyped<TFileGroup, TJobFileGroupInfo>(types, TDocumentType::Group);
    RegisterTyped<TFileWDOC, TJobFileDOCInfo>(types, TDocumentType::Word);
    RegisterTyped<TFileWXLS, TJobFileXLSInfo>(types, TDocumentType::Excel);
    RegisterTyped<TFileDocumentGeneric, TJobFileInfo>(types, TDocumentType::DocumentGeneric);
    RegisterTyped<TFileGeneric, TJobFileInfo>(types, TDocumentType::Generic);
}

TDocumentTypes& DocumentTypes()
{
    static TDocumentTypes types;
    static std::once_flag filled;
    std::call_once(filled, [] { RegisterDocumentTypes(types); });
    return types;
}

} // namespace pb
