#include "server/UploadFile.h"

#include "core/AppUtils.h"
#include "core/FileUtils.h"
#include "core/WorkFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pb {

namespace {

constexpr uint64_t kMinReserve = 1024ull * 1024 * 1024;
// Free space is looked at again at least this often while a message grows.
constexpr uint64_t kRecheckBytes = 64ull * 1024 * 1024;

bool IsUploadFileName(std::string_view name)
{
    if (name.size() != 3 + 32 || name.substr(0, 3) != "tmp")
        return false;
    for (const char c : name.substr(3))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string UploadFolder()
{
    const std::string folder = GetTempFolder();
    return folder == "/" ? folder : folder + "/";
}

uint64_t DefaultUploadReserve(uint64_t fileSystemSize)
{
    return std::max(kMinReserve, fileSystemSize / 20);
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
        const uint64_t reserve = m_reserve ? *m_reserve : DefaultUploadReserve(space.total);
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
    return RemoveUnheldEntries(folder, IsUploadFileName, false);
}

} // namespace pb
