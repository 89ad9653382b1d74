#pragma once

// File-system steps shared by the settings file and the site lists: private folders, whole-file
// reads and crash-safe whole-file replacement. Every routine is reentrant and keeps no state.
//
// Errors are std::system_error carrying the errno and a text that names the path (never the
// content).

#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// folder joined with name by exactly one "/".
std::string JoinPath(std::string_view folder, std::string_view name);

/// Makes folder and every missing level above it with mode 0700; levels that exist keep their
/// modes. A process running as root gives each new level the owner of the level above it, so an
/// elevated run that works in a user's folder leaves nothing behind that the user cannot open.
/// Throws std::system_error when a level cannot be made.
void MakePrivateFolders(const std::string& folder);

/// The whole content of path; nothing when the file does not exist. Throws std::system_error on
/// any other failure.
std::optional<std::string> ReadWholeFile(const std::string& path);

/// Replaces path with bytes so that readers see either the old or the new content, never a mix:
/// writes a new file (mode, 0600 unless told) in the same folder, flushes it to disk, renames it
/// over path and flushes the folder. Throws std::system_error on failure; path is then unchanged.
void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);

/// Creates path as an empty 0600 file when it does not exist. Returns false when it could not be
/// created (the caller decides whether that matters); an existing file is left untouched.
bool CreateEmptyFileIfMissing(const std::string& path);

/// Gives the file behind fd the owner of folder when this process runs as root and the owners
/// differ (see MakePrivateFolders). Failures are ignored: the file stays the process's own.
void AdoptFolderOwner(int fd, const std::string& folder);

} // namespace pb
