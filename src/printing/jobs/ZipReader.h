#pragma once

// A read-only ZIP archive over a stream that it borrows (libzip). The archive is read in place
// through a libzip source callback that seeks and reads the stream, so a print job's data is
// never copied into memory. Entries are written only through files that we create ourselves
// (0600, O_NOFOLLOW, in folders made 0700): a symbolic-link entry becomes a plain file, and a
// name that would leave the target folder is refused before anything is written.
//
// Thread: one thread at a time per reader (the GUI thread in the print operations).
// Errors: std::runtime_error with the texts below.

#include "core/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

struct zip;

namespace pb {

/// Throws std::runtime_error("Invalid file name in the job: <name>") when name is empty, absolute,
/// starts with "/" or "\", carries a drive ("C:"), or has a "." or ".." component (both "/" and
/// "\" count as separators).
void CheckJobFileName(const std::string& name);

/// The cap of the JSON texts of a job that are read whole: "metadata.json", a job's printer
/// description and a job group's metadata: 16 MiB.
inline constexpr uint64_t kMaxMetadataBytes = 16u << 20;

/// Throws std::runtime_error("<name> is too large to extract: the limit is <limit> bytes").
[[noreturn]] void ThrowTooLargeToExtract(const std::string& name, uint64_t limit);

/// An open archive over a borrowed stream, which must outlive the reader. The stream's position
/// is moved by every call.
class TZipReader {
public:
    /// Opens the archive; throws std::runtime_error with libzip's message when it cannot.
    explicit TZipReader(TStream& stream);
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    /// Whether the archive holds an entry of that exact name.
    bool Contains(const std::string& name) const;
    /// Writes entry `name` (CheckJobFileName first) to folder + "/" + name with "\" read as "/";
    /// subfolders are made 0700, the file 0600 through our own descriptor (O_NOFOLLOW, never a
    /// link). Returns -1 when the archive has no such entry, else the bytes written. Throws when
    /// the entry is larger than maxBytes ("<name> is too large to extract: the limit is <n>
    /// bytes"; the partial file is removed) or on a read or write error.
    int64_t Extract(const std::string& name, const std::string& folder, uint64_t maxBytes);

private:
    struct TSource;
    std::unique_ptr<TSource> m_source;
    zip* m_archive = nullptr;
};

} // namespace pb
