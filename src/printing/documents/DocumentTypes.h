#pragma once

// Which document class prints which kind of file: a registry from document type to a factory of
// document objects, filled by RegisterDocumentTypes. Each document type (PDF, text, image, TIF,
// Word and Excel, file groups, shell-printed documents) adds its factory there; a descriptor whose
// type has no factory yet fails with a "not supported" error when its file is printed.
//
// Thread: any; the registry is locked, factories run on the caller's thread (the GUI thread).

#include "printing/documents/FileBase.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pb {

/// The document types a descriptor can name (raw data is printed by its own class, FileRAW.h).
enum class TDocumentType { Image, DocumentGeneric, Word, Excel, Pdf, Text, Group, Tif, Generic };

/// How the type is named in the "not supported" error ("PDF", "image" ...).
std::string DocumentTypeName(TDocumentType type);

/// Builds the document object for the file at path on printer, described by info (borrowed).
using TDocumentFactory
    = std::function<std::unique_ptr<TFileBase>(const std::string& path, TPrinter& printer, TJobFileInfo& info)>;

class TDocumentTypes {
public:
    /// Sets the factory of type; returns the one it replaces (empty when none).
    TDocumentFactory Register(TDocumentType type, TDocumentFactory factory);
    void Unregister(TDocumentType type);
    /// The document object for info's file (info.FilePath()). Throws std::runtime_error
    /// "Printing of <type> files is not supported (<file name>)" when type has no factory.
    std::unique_ptr<TFileBase> Create(TDocumentType type, TPrinter& printer, TJobFileInfo& info) const;

private:
    mutable std::mutex m_lock;
    std::map<TDocumentType, TDocumentFactory> m_factories;
};

/// Enters every document type of the printing layer into types.
void RegisterDocumentTypes(TDocumentTypes& types);
/// The process-wide registry, filled by RegisterDocumentTypes on first use.
TDocumentTypes& DocumentTypes();

} // namespace pb
