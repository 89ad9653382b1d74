#pragma once

// File-system steps shared by the settings, the site lists, the certificate vault and the trust
// stores: folders, whole-file reads and crash-safe whole-file replacement. Every routine is
// reentrant and keeps no state.
//
// Errors are std::system_error carrying the errno and a text that names the path (never the
// content).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// folder joined with name by exactly one "/".
std::string JoinPath(std::string_view folder, std::string_view name);

/// The user's temporary folder: $TMPDIR, else /tmp; no trailing "/".
std::string GetTempFolder();

/// The folder part of path ("." when it has none, "/" for an entry of the root), without a
/// trailing "/".
std::string FolderOf(const std::string& path);

/// Whether path names an existing regular file (links followed).
bool FileExists(const std::string& path);

/// Whether this process may create or replace entries in the folder of path, or in its nearest
/// existing ancestor when that folder does not exist yet.
bool CanWriteFolderOf(const std::string& path);

/// Makes folder and every missing level above it with exactly mode (whatever the umask is);
/// levels that exist keep their modes. A process running as root gives each new level the owner
/// of the level above it, so an elevated run that works in a user's folder leaves nothing behind
/// that the user cannot open. Throws std::system_error when a level cannot be made.
void MakeFolders(const std::string& folder, unsigned mode);

/// MakeFolders with mode 0700.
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

/// path with the links and "." / ".." of its folder resolved (realpath), when nobody but root and
/// this process's user can change what that folder holds: the folder and every level above it are
/// owned by root or this user, and none is writable by group or others unless it has the sticky
/// bit (as /tmp has: there others cannot move or remove what is not theirs). Nothing when the
/// folder does not exist or another user could change it. A file that this process writes at
/// the returned path then stays as written until root or this user change it: a privileged run
/// that hands such a path to another program knows what that program reads.
std::optional<std::string> GuardedPath(const std::string& path);

/// The bytes that this process may still write on the file system of folder (as statvfs
/// counts them for an unprivileged user); nothing when folder cannot be examined.
std::optional<uint64_t> FreeBytesOf(const std::string& folder);

/// Gives the file behind fd the owner of folder when this process runs as root and the owners
/// differ (see MakePrivateFolders), by fchown on the descriptor. Only a folder, or a regular file
/// with one name, that this process owns is handed over: never a file of someone else's that a
/// planted link or a second name led to. Failures are ignored: the file stays the process's own.
void AdoptFolderOwner(int fd, const std::string& folder);

/// Opens (flags may hold O_CREAT, mode 0600 unless told) the file at path for this process's own
/// use in a folder that may belong to a user: never through a symbolic link (O_NOFOLLOW), and
/// only when fstat shows a regular file with one name that this process or the folder's owner
/// owns; a file this process has made then gets the folder's owner (AdoptFolderOwner). Returns
/// the descriptor (close-on-exec), or -1 with errno set (ELOOP for a link, EPERM for anything
/// else refused).
int OpenFileInFolder(const std::string& path, int flags, unsigned mode = 0600);

/// Gives the regular file at path to the user uid (group unchanged) when this process runs as
/// root: opened without following a link, checked with fstat (a regular file with one name that
/// this process owns), then handed over with fchown on the descriptor. False when nothing was
/// handed over.
bool GiveFileToUser(const std::string& path, int uid);

} // namespace pb
