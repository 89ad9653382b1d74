#include "server/UploadFile.h"

#include "core/AppUtils.h"
#include "core/FileUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pb {

namespace {

// Free space is looked at again at least this often while a message grows.
constexpr uint64_t kRecheckBytes = 64ull * 1024 * 1024;

bool IsUploadFileName(const char* name)
{
    if (std::strncmp(name, "tmp", 3) != 0 || std::strlen(name) != 3 + 32)
        return false;
    for (const char* c = name + 3; *c; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

} // namespace

std::string UploadFolder()
{
    const std::string folder = GetTempFolder();
    return folder == "/" ? folder : folder + "/";
}

TFreeSpace FileSystemFreeSpace(int fd)
{
    struct statvfs fs { };
    if (::fstatvfs(fd, &fs) != 0)
        throw EStreamError(std::string("Cannot read the free space: ") + std::strerror(errno));
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    return { static_cast<uint64_t>(fs.f_bavail) * unit, static_cast<uint64_t>(fs.f_blocks) * unit };
}

TUploadFile::TUploadFile(std::optional<uint64_t> reserve, const std::string& folder, TFreeSpaceProbe probe)
    : m_path(folder + GetUniqueFileName(""))
    , m_reserve(reserve)
    , m_probe(probe ? std::move(probe) : TFreeSpaceProbe(FileSystemFreeSpace))
{
    m_file = std::make_unique<TFileStream>(m_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // Between the creation and the lock a clean-up may delete the name; the open file still
    // serves this connection, and nothing else can ever take the random name.
    if (::flock(m_file->Handle(), LOCK_EX | LOCK_NB) != 0) {
        m_file.reset();
        ::unlink(m_path.c_str());
        throw EStreamError("Cannot lock the upload file");
    }
}

TUploadFile::~TUploadFile()
{
    // Deleted while still locked, so no clean-up sees it unlocked first.
    ::unlink(m_path.c_str());
    m_file.reset();
}

bool TUploadFile::Append(const char* data, size_t size)
{
    if (size > m_allowance) {
        const TFreeSpace space = m_probe(m_file->Handle());
        const uint64_t reserve = m_reserve ? *m_reserve : FreeSpaceReserve(space.total);
        m_allowance = space.free > reserve
            ? std::min<uint64_t>(space.free - reserve, std::max<uint64_t>(kRecheckBytes, size))
            : 0;
        if (size > m_allowance)
            return false;
    }
    m_file->WriteBuffer(data, static_cast<int64_t>(size));
    m_allowance -= size;
    m_size += size;
    return true;
}

TStream& TUploadFile::Stream()
{
    m_file->SetPosition(0);
    return *m_file;
}

void TUploadFile::Clear()
{
    if (m_size == 0)
        return;
    m_file->SetSize(0);
    m_file->SetPosition(0);
    m_size = 0;
    m_allowance = 0; // the freed space is counted afresh
}

size_t RemoveStaleUploadFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    size_t removed = 0;
    const uid_t user = ::getuid();
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsUploadFileName(entry->d_name))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        // A lock taken here means no process holds the file: its connection is gone.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named { };
            // Deleted only when the name still leads to the file that was checked.
            if (::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino
                && named.st_dev == st.st_dev && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace pb
