#include "core/WorkFolder.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pb {

namespace {

// The folders this process holds, for RemoveEveryHeldFolder.
std::mutex g_heldLock;
std::multiset<std::string> g_held;

void RemoveTree(const std::string& path) noexcept
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Locks the folder just made at path: its descriptor, or -1 when a clean-up of another process
// took it between the creation and the lock (the name is gone, or leads elsewhere now).
int Hold(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened { };
    struct stat named { };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || opened.st_nlink == 0
        || ::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

[[noreturn]] void Fail(int error, const std::string& text)
{
    throw std::system_error(error, std::generic_category(), text);
}

bool IsHeldFolderName(std::string_view name, const std::vector<std::string_view>& prefixes)
{
    for (const std::string_view prefix : prefixes) {
        if (name.size() < prefix.size() + 6 || name.substr(0, prefix.size()) != prefix)
            continue;
        bool alphanumeric = true;
        for (const char c : name.substr(prefix.size()))
            alphanumeric = alphanumeric && std::isalnum(static_cast<unsigned char>(c));
        if (alphanumeric)
            return true;
    }
    return false;
}

} // namespace

THeldFolder::THeldFolder(std::string path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
    std::lock_guard guard(g_heldLock);
    g_held.insert(m_path);
}

THeldFolder THeldFolder::MakeUnique(std::string_view prefix, const std::string& parent)
{
    // A clean-up that takes the new folder before it is locked only costs another name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string path = JoinPath(parent, std::string(prefix) + "XXXXXX");
        if (!::mkdtemp(path.data()))
            Fail(errno, "Cannot make a folder in " + parent);
        if (const int fd = Hold(path); fd >= 0)
            return THeldFolder(std::move(path), fd);
    }
    Fail(EBUSY, "Cannot hold a new folder in " + parent);
}

THeldFolder THeldFolder::MakeAt(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        Fail(errno, "Cannot make the folder " + path);
    // Exactly 0700, whatever the umask.
    (void)::chmod(path.c_str(), 0700);
    const int fd = Hold(path);
    if (fd < 0)
        Fail(EBUSY, "Cannot hold the folder " + path);
    return THeldFolder(path, fd);
}

THeldFolder::THeldFolder(THeldFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

THeldFolder& THeldFolder::operator=(THeldFolder&& other) noexcept
{
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, {});
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

THeldFolder::~THeldFolder()
{
    Remove();
}

void THeldFolder::Remove() noexcept
{
    if (m_fd < 0)
        return;
    {
        std::lock_guard guard(g_heldLock);
        if (const auto it = g_held.find(m_path); it != g_held.end())
            g_held.erase(it);
    }
    // Removed while still locked, so that no clean-up sees it unlocked first; and only while the
    // name still leads to this folder (a folder made again under the name is another's).
    struct stat held { };
    struct stat named { };
    if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_ino == named.st_ino
        && held.st_dev == named.st_dev)
        RemoveTree(m_path);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

void RemoveEveryHeldFolder() noexcept
{
    std::lock_guard guard(g_heldLock);
    for (const std::string& path : g_held)
        RemoveTree(path);
    g_held.clear();
}

size_t RemoveUnheldEntries(
    const std::string& parent, const std::function<bool(std::string_view name)>& matches, bool folders)
{
    DIR* dir = ::opendir(parent.c_str());
    if (!dir)
        return 0;
    size_t removed = 0;
    const uid_t user = ::getuid();
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folders ? O_DIRECTORY : 0);
    while (const dirent* entry = ::readdir(dir)) {
        if (!matches(entry->d_name))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, flags);
        if (fd < 0)
            continue;
        struct stat st { };
        // A lock taken here means no process holds the entry: its owner is gone. The lock is kept
        // while the entry is removed, so that nobody takes it meanwhile.
        if (::fstat(fd, &st) == 0 && (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == user
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named { };
            // Removed only when the name still leads to what was checked.
            if (::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino
                && named.st_dev == st.st_dev) {
                std::error_code error;
                if (folders)
                    std::filesystem::remove_all(JoinPath(parent, entry->d_name), error);
                else if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0)
                    error.assign(errno, std::generic_category());
                if (!error)
                    ++removed;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

size_t RemoveUnheldFolders(const std::vector<std::string_view>& prefixes, const std::string& parent)
{
    return RemoveUnheldEntries(
        parent, [&prefixes](std::string_view name) { return IsHeldFolderName(name, prefixes); }, true);
}

} // namespace pb
