#pragma once

// The program's work folders in the temporary folder (a print job's files, a drawn document, an
// office conversion), held while in use. Each one is locked, by an exclusive flock on a
// descriptor of the folder, for as long as its owner lives, so that the start of another instance
// of this user never removes it; a folder that a process left behind when it died (SIGKILL, a
// crash) has no lock any more, and the next start removes it with RemoveUnheldFolders. Upload
// files are held the same way (server/UploadFile.h).
//
// Errors: std::system_error carrying the errno and a text that names the folder.

#include "core/FileUtils.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

/// One held work folder: made 0700 and exclusively, locked until Remove or the destructor, which
/// removes it with everything in it. Movable, not copyable; one thread at a time.
class THeldFolder {
public:
    /// Holds nothing.
    THeldFolder() = default;
    /// A new folder "<prefix>XXXXXX" (six letters or digits) in parent.
    static THeldFolder MakeUnique(std::string_view prefix, const std::string& parent = GetTempFolder());
    /// The folder at path, which must not exist yet; the level above it must.
    static THeldFolder MakeAt(const std::string& path);

    THeldFolder(THeldFolder&& other) noexcept;
    /// Removes what this object held, then takes other's folder.
    THeldFolder& operator=(THeldFolder&& other) noexcept;
    THeldFolder(const THeldFolder&) = delete;
    THeldFolder& operator=(const THeldFolder&) = delete;
    ~THeldFolder();

    /// The folder, without a trailing "/"; empty when nothing is held.
    const std::string& Path() const { return m_path; }
    bool Held() const { return m_fd >= 0; }
    /// Removes the folder with everything in it (links inside are removed, never followed), then
    /// lets go of its lock. Nothing when nothing is held; never throws.
    void Remove() noexcept;

private:
    THeldFolder(std::string path, int fd);

    std::string m_path;
    int m_fd = -1;
};

/// Removes every folder that THeldFolder objects of this process hold now, with everything in it.
/// Only for the end of the process (Quit, SIGTERM), which runs no destructors: the holders are
/// left as they are and must not be used afterwards. Any thread.
void RemoveEveryHeldFolder() noexcept;

/// Removes this user's entries in parent whose names match and that no process holds locked (an
/// exclusive flock): folders with everything in them when folders is set, else regular files;
/// never a link. What is removed stays locked until it is gone. Returns how many were removed;
/// failures are skipped.
size_t RemoveUnheldEntries(
    const std::string& parent, const std::function<bool(std::string_view name)>& matches, bool folders);

/// Removes this user's folders in parent that no process holds and whose names are those of held
/// folders with one of prefixes (the prefix, then at least six letters or digits): the work folders
/// of processes that died. Folders of running processes, other users' folders and links stay.
/// Returns how many were removed; failures are skipped.
size_t RemoveUnheldFolders(const std::vector<std::string_view>& prefixes, const std::string& parent = GetTempFolder());

} // namespace pb
