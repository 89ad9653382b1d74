#pragma once

// Small file helpers for files that must never be seen half-written (vaults, exported
// certificates, browser policy files).

#include <string>
#include <sys/types.h>

namespace pb {

/// Creates folder and every missing parent with mode (before the umask). True when the folder
/// exists afterwards. Reentrant.
bool ForceFolders(const std::string& folder, mode_t mode = 0755);

/// Writes bytes to a new temporary file (0600, created exclusively) beside path, sets mode, syncs
/// it and renames it over path, so readers see the old or the new content, never a mixture.
/// Missing parent folders are not created. Throws std::runtime_error (text names path and the
/// system error) on failure, and then path is unchanged. Reentrant.
void WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

/// Reads the whole file. False (bytes cleared) when it cannot be opened or read. Reentrant.
bool ReadFileBytes(const std::string& path, std::string& bytes);

bool FileExists(const std::string& path);

/// The folder part of path ("." when it has none), without a trailing "/".
std::string FolderOf(const std::string& path);

/// Whether this process may create or replace entries in the folder of path, or in its nearest
/// existing ancestor when the folder does not exist yet.
bool CanWriteFolderOf(const std::string& path);

} // namespace pb
