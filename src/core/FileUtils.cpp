#include "core/FileUtils.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pb {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

/// Closes a descriptor on every path out of a scope.
struct FdCloser {
    // Owned by this object, so the code using it must not close it as well; a negative value means
    // there is nothing to close.
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether st is an entry that this process may hand to a user: one it owns, and a folder or a
// regular file with no other name. A root-owned file reached through a planted link or a hard
// link is someone else's, though this (root) process owns it too: the callers exclude links.
bool IsOwnEntry(const struct stat& st)
{
    if (st.st_uid != ::geteuid())
        return false;
    return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write may take fewer bytes than offered. With 10 bytes and a return of 4, the view
        // shrinks to the last 6 and the loop goes on. A signal that arrives before anything is
        // written gives EINTR, and the same bytes are offered again.
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

} // namespace

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    // Stopping at one character keeps the root: "/" with "b" gives "/b", while "/a//" with "/b"
    // gives "/a/b". An empty folder also gives "/b", a path in the root and not a relative one.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out != "/")
        out += '/';
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    out += name;
    return out;
}

std::string GetTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string FolderOf(const std::string& path)
{
    // Purely textual, so a trailing slash counts: "/a/b" gives "/a", but "/a/b/" gives "/a/b".
    // Repeated calls on a path end at "/" or ".", which the climbing loops in CanWriteFolderOf and
    // GuardedPath rely on to stop.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool FileExists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CanWriteFolderOf(const std::string& path)
{
    std::string folder = FolderOf(path);
    for (;;) {
        struct stat st { };
        if (::stat(folder.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
        if (folder == "/" || folder == ".")
            return false;
        folder = FolderOf(folder);
    }
}

std::optional<std::string> GuardedPath(const std::string& path)
{
    char* resolved = ::realpath(FolderOf(path).c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    const std::string folder = resolved;
    std::free(resolved);
    // realpath left no link, so each level seen here is the one a later open goes through.
    for (std::string level = folder;; level = FolderOf(level)) {
        struct stat st { };
        if (::lstat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return std::nullopt;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
            return std::nullopt;
        if (level == "/")
            break;
    }
    const std::size_t slash = path.find_last_of('/');
    return JoinPath(folder, slash == std::string::npos ? path : path.substr(slash + 1));
}

std::optional<uint64_t> FreeBytesOf(const std::string& folder)
{
    struct statvfs st { };
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

void AdoptFolderOwner(int fd, const std::string& folder)
{
    if (::geteuid() != 0)
        return;
    struct stat folderStat { };
    struct stat fileStat { };
    if (::stat(folder.c_str(), &folderStat) != 0 || ::fstat(fd, &fileStat) != 0 || !IsOwnEntry(fileStat))
        return;
    if (fileStat.st_uid != folderStat.st_uid || fileStat.st_gid != folderStat.st_gid)
        (void)::fchown(fd, folderStat.st_uid, folderStat.st_gid);
}

int OpenFileInFolder(const std::string& path, int flags, unsigned mode)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return -1;
    const std::string folder = FolderOf(path);
    struct stat st { };
    struct stat folderStat { };
    const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
        && (st.st_uid == ::geteuid() || (::stat(folder.c_str(), &folderStat) == 0 && st.st_uid == folderStat.st_uid));
    if (!fits) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    // O_NONBLOCK only kept a planted FIFO from blocking the open; regular files never block.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    AdoptFolderOwner(fd, folder);
    return fd;
}

bool GiveFileToUser(const std::string& path, int uid)
{
    if (uid < 0 || ::geteuid() != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    FdCloser closer { fd };
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsOwnEntry(st))
        return false;
    return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) == 0;
}

void MakeFolders(const std::string& folder, unsigned mode)
{
    if (folder.empty())
        return;
    // Walk down from the root; each level that is missing is made, the rest are left alone.
    std::vector<std::string> levels;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t pos = 1; pos <= path.size(); ++pos)
        if (pos == path.size() || path[pos] == '/')
            levels.push_back(path.substr(0, pos));
    for (const std::string& level : levels) {
        if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) == 0) {
            // The mode is exact whatever the umask is.
            (void)::chmod(level.c_str(), static_cast<mode_t>(mode));
            // The folder just made, never a link put in its place since.
            const int fd = ::open(level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                AdoptFolderOwner(fd, FolderOf(level));
                ::close(fd);
            }
            continue;
        }
        const int error = errno;
        struct stat st { };
        if (error == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        ThrowErrno(error == EEXIST ? ENOTDIR : error, "Cannot create the folder " + level);
    }
}

void MakePrivateFolders(const std::string& folder)
{
    MakeFolders(folder, 0700);
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ThrowErrno(errno, "Cannot open " + path);
    }
    FdCloser closer { fd };
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "Cannot read " + path);
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    const std::string folder = FolderOf(path);
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = JoinPath(folder, "." + base + ".XXXXXX");
    // mkostemp creates the file exclusively with mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        ThrowErrno(errno, "Cannot write " + path);
    bool done = false;
    struct Cleanup {
        int fd;
        const std::string& temp;
        bool& done;
        ~Cleanup()
        {
            if (fd >= 0)
                ::close(fd);
            if (!done)
                ::unlink(temp.c_str());
        }
    } cleanup { fd, temp, done };

    (void)::fchmod(fd, mode);
    AdoptFolderOwner(fd, folder);
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0)
        ThrowErrno(errno, "Cannot write " + path);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        ThrowErrno(errno, "Cannot write " + path);
    done = true;
    // The rename itself reaches the disk only with the folder's entry.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

bool CreateEmptyFileIfMissing(const std::string& path)
{
    // O_EXCL makes the existence test and the creation one step, so an existing file is never
    // opened. Finding one counts as success.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    (void)::fchmod(fd, 0600);
    AdoptFolderOwner(fd, FolderOf(path));
    ::close(fd);
    return true;
}

} // namespace pb
