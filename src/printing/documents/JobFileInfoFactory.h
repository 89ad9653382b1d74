#pragma once

// Turns the "metadata.json" of a ZIP print job into file descriptors: one per element of its
// array, the class chosen by "file_type" (1 and unknown values by the file name's extension:
// an image format the image library reads, an office document, else a generic file). Nothing is
// opened or probed: the job's files are not written yet when their descriptors are made.
//
// Thread: any; no state. Errors: std::runtime_error with the fixed "FileInfo invalid. ..." texts,
// and kJobJsonError with the parser's message for text that is not JSON.

#include "core/Json.h"
#include "printing/documents/FileBase.h"

#include <memory>
#include <string>
#include <vector>

namespace pb {

using TJobFileInfoList = std::vector<std::unique_ptr<TJobFileInfo>>;

/// What a JSON text of a print job that does not parse fails with, before the parser's message:
/// the printer description, "metadata.json", a URL stub, a file group's member list.
inline constexpr const char* kJobJsonError = "Invalid ClientPrintJob: JSON data is invalid: ";

class TJobFileInfoFactory {
public:
    /// Parses jsonText (UTF-8) and makes its descriptors. The caller owns them. Text that is not
    /// JSON fails with kJobJsonError and the parser's message.
    static TJobFileInfoList Parse(const std::string& jsonText);
    /// One descriptor per element of array, in order. Throws "FileInfo invalid. The file list must
    /// be a JSON array" when it is not an array and "FileInfo invalid. A file description must be a
    /// JSON object" for an element that is not an object.
    static TJobFileInfoList CreateList(const Json& array);
    /// The descriptor of one element.
    static std::unique_ptr<TJobFileInfo> CreateJobFileInfo(const Json& object);
    /// Whether the name's extension (from its last dot, case ignored) is an office document's.
    static bool IsDocumentExtension(const std::string& fileName);
    /// Whether the image library knows the name's extension as a format it can read.
    static bool IsImageFileName(const std::string& fileName);
};

} // namespace pb
