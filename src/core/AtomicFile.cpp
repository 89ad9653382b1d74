/*
 * Creates folders, replaces files and reads them back through POSIX calls, keeping no state
 * between calls. A caller that writes into a new folder runs ForceFolders on FolderOf(path) first,
 * because WriteFileAtomically creates its temporary file there. CanWriteFolderOf climbs with the
 * same FolderOf to judge beforehand whether that folder could be made or written.
 */
#include "core/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

bool ForceFolders(const std::string& folder, mode_t mode)
{
    if (folder.empty())
        return false;
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts at pos + 1 to step over a leading "/": "/a/b" yields "/a", then the
        // whole "/a/b" once find returns npos, which also ends the loop.
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty() || path == "/")
            continue;
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so this check decides
    // whether a folder is really there.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode)
{
    auto fail = [&path](int error) {
        throw std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(error));
    };
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // 0600, O_EXCL
    if (fd < 0)
        fail(errno);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    if (error == 0 && ::fchmod(fd, mode) != 0)
        error = errno;
    // Synced before the rename, so that a crash cannot leave path naming content that never
    // reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed after a failure too, and the earlier error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(error);
    }
}

bool ReadFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CanWriteFolderOf(const std::string& path)
{
    std::string folder = FolderOf(path);
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
        if (folder == "/" || folder == ".")
            return false;
        // The climb ends because FolderOf shortens the path until it gives "/" or ".".
        folder = FolderOf(folder);
    }
}

} // namespace pb
