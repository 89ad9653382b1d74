/*
 * Reads a file through one reusable buffer and hands it to a callback, starting again at the first
 * byte for each copy. The constructor opens the file and fixes the buffer size from the file's
 * size, Copy fills and passes on the chunks, and the destructor closes the descriptor.
 */
#include "printing/kinds/FileCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

} // namespace

// The destructor does not run for a constructor that throws, so a descriptor whose fstat failed is
// closed here by hand.
TFileChunks::TFileChunks(const std::string& path, std::size_t chunkSize)
    : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        // Saved first, since close may overwrite errno before the message is built.
        const int error = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("Cannot open file \"" + path + "\". " + Reason(error));
    }
    m_size = static_cast<uint64_t>(st.st_size);
    const std::size_t chunk = std::max<std::size_t>(chunkSize, 1);
    // At least 1, so that the buffer of an empty file can still be read into: with chunkSize 4096,
    // a file of 1000 bytes gets 1000, one of 10000 gets 4096 and an empty one gets 1.
    m_chunkSize = static_cast<std::size_t>(std::clamp<uint64_t>(m_size, 1, chunk));
}

TFileChunks::~TFileChunks()
{
    ::close(m_fd);
}

void TFileChunks::Copy(int32_t copies, const std::function<void(const char* data, std::size_t size)>& write)
{
    if (copies > 0 && m_buffer.empty())
        m_buffer.resize(m_chunkSize);
    for (int32_t copy = 0; copy < copies; ++copy) {
        if (::lseek(m_fd, 0, SEEK_SET) != 0)
            throw std::runtime_error("Read error on file \"" + m_path + "\". " + Reason(errno));
        for (;;) {
            // A chunk is filled completely unless the file ends inside it.
            std::size_t filled = 0;
            while (filled < m_buffer.size()) {
                const ssize_t n = ::read(m_fd, m_buffer.data() + filled, m_buffer.size() - filled);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw std::runtime_error("Read error on file \"" + m_path + "\". " + Reason(errno));
                if (n == 0)
                    break;
                filled += static_cast<std::size_t>(n);
            }
            // Reached at the end of a file that is an exact multiple of the buffer, so write gets
            // no empty chunk.
            if (filled == 0)
                break;
            write(m_buffer.data(), filled);
            if (filled < m_buffer.size())
                break;
        }
    }
}

} // namespace pb
