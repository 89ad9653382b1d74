#include "printing/DocumentTypes.h"

#include "printing/FileDocumentGeneric.h"
#include "printing/FileGeneric.h"
#include "printing/FileImage.h"
#include "printing/FileWDOC.h"
#include "printing/FileWPDF.h"
#include "printing/FileWTIF.h"
#include "printing/FileWXLS.h"
#include "printing/JobFileInfos.h"

#include <stdexcept>

namespace pb {

std::string DocumentTypeName(TDocumentType type)
{
    switch (type) {
    case TDocumentType::Image: return "image";
    case TDocumentType::DocumentGeneric: return "office document";
    case TDocumentType::Word: return "Word";
    case TDocumentType::Excel: return "Excel";
    case TDocumentType::Pdf: return "PDF";
    case TDocumentType::Text: return "text";
    case TDocumentType::Group: return "file group";
    case TDocumentType::Tif: return "TIF";
    case TDocumentType::Generic: return "generic";
    }
    return "unknown";
}

TDocumentFactory TDocumentTypes::Register(TDocumentType type, TDocumentFactory factory)
{
    std::lock_guard guard(m_lock);
    // operator[] adds an empty factory for a type not seen before, so the caller then gets an
    // empty function back.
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
    // The factory is copied out under the lock and called after it is released. A factory may
    // therefore use the registry itself without deadlock, and a concurrent Unregister cannot
    // destroy it while it runs.
    TDocumentFactory factory;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_factories.find(type);
        if (it != m_factories.end())
            factory = it->second;
    }
    if (!factory)
        throw std::runtime_error("Printing of " + DocumentTypeName(type) + " files is not supported (" + info.FileName + ")");
    return factory(info.FilePath(), printer, info);
}

namespace {

/// Registers File for type; its descriptor must be a Descriptor (else std::logic_error mismatch).
template <typename Descriptor, typename File>
void RegisterTyped(TDocumentTypes& types, TDocumentType type, const char* mismatch)
{
    types.Register(type, [mismatch](const std::string& path, TPrinter& printer, TJobFileInfo& info) -> std::unique_ptr<TFileBase> {
        auto* descriptor = dynamic_cast<Descriptor*>(&info);
        if (!descriptor)
            throw std::logic_error(mismatch);
        return std::make_unique<File>(path, printer, *descriptor);
    });
}

} // namespace

void RegisterDocumentTypes(TDocumentTypes& types)
{
    types.Register(TDocumentType::Image, [](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
        return std::make_unique<TFileImage>(path, printer, info);
    });
    types.Register(TDocumentType::Pdf, [](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
        auto* pdf = dynamic_cast<TJobFilePDFInfo*>(&info);
        if (!pdf)
            throw std::logic_error("A PDF document needs a PDF descriptor");
        return std::make_unique<TFileWPDF>(path, printer, *pdf);
    });
    types.Register(TDocumentType::Tif, [](const std::string& path, TPrinter& printer, TJobFileInfo& info) {
        auto* tif = dynamic_cast<TJobFileTIFInfo*>(&info);
        if (!tif)
            throw std::logic_error("A TIF document needs a TIF descriptor");
        return std::make_unique<TFileWTIF>(path, printer, *tif);
    });
    RegisterTyped<TJobFileDOCInfo, TFileWDOC>(types, TDocumentType::Word, "A Word document needs a Word descriptor");
    RegisterTyped<TJobFileXLSInfo, TFileWXLS>(types, TDocumentType::Excel, "An Excel workbook needs an Excel descriptor");
    RegisterTyped<TJobFileInfo, TFileDocumentGeneric>(types, TDocumentType::DocumentGeneric, "");
    RegisterTyped<TJobFileInfo, TFileGeneric>(types, TDocumentType::Generic, "");
}

TDocumentTypes& DocumentTypes()
{
    static TDocumentTypes types;
    static std::once_flag filled;
    // If filling throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(filled, [] { RegisterDocumentTypes(types); });
    return types;
}

} // namespace pb
