#pragma once

// The file that collects one connection's binary message, and the clean-up of files that a
// process left behind when it died.

#include "core/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pb {

/// The temporary folder ($TMPDIR, else /tmp), ending in "/".
std::string UploadFolder();

/// Free and total bytes of the file system that holds an open file.
struct TFreeSpace {
    uint64_t free = 0; ///< bytes this process may still write
    uint64_t total = 0; ///< the file system's size
};
/// Reads the free space for an open descriptor; throws EStreamError when it cannot.
using TFreeSpaceProbe = std::function<TFreeSpace(int fd)>;
/// The file system's own figures (fstatvfs).
TFreeSpace FileSystemFreeSpace(int fd);

/// One connection's upload file: "tmp" and 32 hexadecimal digits in the temporary folder, 0600,
/// made exclusively and held under an exclusive flock for its whole life, so that a clean-up by
/// another process never takes it. Grows only while its file system keeps the reserve free.
/// Connection thread only, except Path.
class TUploadFile {
public:
    /// Makes the file; throws EStreamError when it cannot. reserve: the free space to keep (none:
    /// FreeSpaceReserve of the file system, core/FileUtils.h); probe: how free space is read
    /// (empty: the file system's own figures; tests give a file system of their own size).
    explicit TUploadFile(std::optional<uint64_t> reserve = std::nullopt, const std::string& folder = UploadFolder(),
        TFreeSpaceProbe probe = {});
    /// Closes and deletes the file.
    ~TUploadFile();
    TUploadFile(const TUploadFile&) = delete;
    TUploadFile& operator=(const TUploadFile&) = delete;

    /// Appends bytes; false when they would cut into the reserve (nothing is written then).
    /// Throws EStreamError when the write fails.
    bool Append(const char* data, size_t size);
    /// Bytes held.
    uint64_t Size() const { return m_size; }
    /// The file as a stream at position 0, for the hand-over of a complete message.
    TStream& Stream();
    /// Empties the file (nothing happens when it is empty already).
    void Clear();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::unique_ptr<TFileStream> m_file;
    std::optional<uint64_t> m_reserve;
    TFreeSpaceProbe m_probe;
    uint64_t m_size = 0;
    uint64_t m_allowance = 0; // bytes that may still be written before free space is looked at again
};

/// Deletes this user's upload files in folder (regular files named "tmp" and 32 hexadecimal
/// digits, owned by the real user) that no process holds locked; files of running processes stay.
/// Returns how many were deleted. Failures are skipped.
size_t RemoveStaleUploadFiles(const std::string& folder = UploadFolder());

} // namespace pb
