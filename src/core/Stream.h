#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb {

/// Failure of a stream operation (short read, failed write, failed seek). The texts are fixed:
/// "Stream read error", "Stream write error", "Stream seek error".
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SeekOrigin { Beginning, Current, End };

/// A positioned byte stream. One thread at a time uses a stream; none of these classes lock.
class TStream {
public:
    virtual ~TStream() = default;

    /// Size in bytes. The default seeks to the end and back.
    virtual int64_t GetSize();
    /// Changes the size; streams that cannot grow or shrink throw EStreamError.
    virtual void SetSize(int64_t size);
    /// Reads at most count bytes at the current position; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    /// Writes count bytes at the current position. The default is a read-only stream and throws
    /// EStreamError("Stream write error").
    virtual int64_t Write(const void* buffer, int64_t count);
    /// Moves the position and returns the new one.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }
    int64_t Size() { return GetSize(); }

    /// Reads exactly count bytes or throws EStreamError("Stream read error").
    void ReadBuffer(void* buffer, int64_t count);
    /// Writes exactly count bytes or throws EStreamError("Stream write error").
    void WriteBuffer(const void* buffer, int64_t count);
    /// Copies count bytes from source's current position to this stream's (count 0: up to the
    /// end of source, from position 0). Returns the number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
    /// Reads count bytes from the current position into a string.
    std::string ReadString(int64_t count);
};

/// A stream over a file descriptor that it owns. Positions are the descriptor's own.
class TFileStream : public TStream {
public:
    /// Opens path with open(2) flags and mode; throws EStreamError with the system's reason.
    TFileStream(const std::string& path, int flags, unsigned mode = 0600);
    /// Takes ownership of an open descriptor.
    explicit TFileStream(int fd);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    int Handle() const { return m_fd; }

private:
    int m_fd;
};

/// A growable in-memory stream.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes)
        : m_data(std::move(bytes))
    {
    }

    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    void SetSize(int64_t size) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    const std::string& Data() const { return m_data; }

private:
    std::string m_data;
    int64_t m_position = 0;
};

} // namespace pb
