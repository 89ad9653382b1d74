/*
 * Implements byte streams over a file descriptor and over memory, with exact-count operations on
 * top. A single Read or Write may move fewer bytes than asked, so ReadBuffer and WriteBuffer
 * repeat them until the count is met, and CopyFrom and ReadString build on those two. Each
 * transfer starts where the last one ended, and a failure partway does not move the position back.
 */
#include "core/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

namespace {
constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";
constexpr const char* kSeekError = "Stream seek error";
} // namespace

int64_t TStream::GetSize()
{
    // Saved first, because the seek to the end moves the position.
    const int64_t position = Seek(0, SeekOrigin::Current);
    const int64_t size = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Beginning);
    return size;
}

void TStream::SetSize(int64_t)
{
    throw EStreamError(kWriteError);
}

int64_t TStream::Write(const void*, int64_t)
{
    throw EStreamError(kWriteError);
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        const int64_t got = Read(out, count);
        // Zero means the data ended before count bytes were read, which is an error here; the
        // bytes read so far stay in the buffer.
        if (got <= 0)
            throw EStreamError(kReadError);
        out += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        const int64_t put = Write(in, count);
        // A write that takes nothing would make the loop run forever, so it counts as a failure.
        if (put <= 0)
            throw EStreamError(kWriteError);
        in += put;
        count -= put;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Zero asks for the whole source, whatever its position; an empty source then copies nothing.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Holds at most 1 MiB, so 2.5 MiB goes over in chunks of 1, 1 and 0.5 MiB. If the source ends
    // early, the chunks already written stay in this stream.
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t copied = 0;
    while (copied < count) {
        const int64_t chunk = std::min<int64_t>(count - copied, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        copied += chunk;
    }
    return copied;
}

std::string TStream::ReadString(int64_t count)
{
    // Sized in full beforehand so that ReadBuffer can fill it in place; a short read throws and no
    // partial text is returned.
    std::string out(static_cast<size_t>(count), '\0');
    ReadBuffer(out.data(), count);
    return out;
}

// O_CLOEXEC is added to the caller's flags so that programs this process executes do not inherit
// the descriptor.
TFileStream::TFileStream(const std::string& path, int flags, unsigned mode)
    : m_fd(::open(path.c_str(), flags | O_CLOEXEC, mode))
{
    if (m_fd < 0)
        throw EStreamError("Cannot open file \"" + path + "\": " + std::strerror(errno));
}

TFileStream::TFileStream(int fd)
    : m_fd(fd)
{
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Asks for the file's status instead of seeking, so the position is not touched.
int64_t TFileStream::GetSize()
{
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        throw EStreamError(kSeekError);
    return st.st_size;
}

void TFileStream::SetSize(int64_t size)
{
    if (::ftruncate(m_fd, size) != 0)
        throw EStreamError(kWriteError);
    // ftruncate leaves the position where it was; if that were past the new end, the next write
    // would leave a gap of zeros.
    if (Position() > size)
        Seek(size, SeekOrigin::Beginning);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, static_cast<size_t>(count));
        if (got >= 0)
            return got;
        // A signal that interrupts the call before data moved is no failure; the call is repeated.
        if (errno != EINTR)
            throw EStreamError(kReadError);
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    for (;;) {
        const ssize_t put = ::write(m_fd, buffer, static_cast<size_t>(count));
        if (put >= 0)
            return put;
        if (errno != EINTR)
            throw EStreamError(kWriteError);
    }
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(m_fd, offset, whence);
    if (result < 0)
        throw EStreamError(kSeekError);
    return result;
}

void TMemoryStream::SetSize(int64_t size)
{
    if (size < 0)
        throw EStreamError(kWriteError);
    m_data.resize(static_cast<size_t>(size));
    // Growing adds zero bytes and keeps the position; shrinking pulls it back to the new end, so
    // position 10 becomes 4 for size 4.
    m_position = std::min(m_position, size);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // Seek allows a position past the end, where the difference is negative; zero makes that read
    // as the end of the data.
    const int64_t available = std::max<int64_t>(0, GetSize() - m_position);
    const int64_t n = std::min(count, available);
    if (n > 0) {
        std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
        m_position += n;
    }
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    // Grows the data just when the write passes its end; otherwise bytes are overwritten. With 3
    // bytes held and the position at 5, writing 2 gives a size of 7, with bytes 3 and 4 zero.
    if (m_position + count > GetSize())
        m_data.resize(static_cast<size_t>(m_position + count));
    std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? m_position : GetSize();
    const int64_t target = base + offset;
    // Checked before the position is assigned, so a refused seek leaves it unchanged. A target
    // past the end is accepted and does not grow the data.
    if (target < 0)
        throw EStreamError(kSeekError);
    m_position = target;
    return m_position;
}

} // namespace pb
