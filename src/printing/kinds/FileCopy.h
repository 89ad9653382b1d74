#pragma once

// A file read in chunks of a fixed size, once per copy, from its first byte each time: how the
// raw document, the network printer and the port printers hand a job's file on without holding it
// in memory whole. One buffer serves every chunk of every copy; it holds the whole file when the
// file fits into one chunk.
//
// Thread: one object per caller. Errors: std::runtime_error "Cannot open file "<path>". <reason>"
// and "Read error on file "<path>". <reason>"; whatever the chunk callback throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pb {

class TFileChunks {
public:
    /// Opens path for reading.
    TFileChunks(const std::string& path, std::size_t chunkSize);
    ~TFileChunks();
    TFileChunks(const TFileChunks&) = delete;
    TFileChunks& operator=(const TFileChunks&) = delete;

    /// The file's size when it was opened.
    uint64_t Size() const { return m_size; }
    /// The open file, for callers that hand it to the kernel whole (its offset is Copy's).
    int Handle() const { return m_fd; }
    /// Calls write with each chunk of the file in turn (the last one is the rest), copies times;
    /// nothing for an empty file.
    void Copy(int32_t copies, const std::function<void(const char* data, std::size_t size)>& write);

private:
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    std::size_t m_chunkSize = 1;
    std::vector<char> m_buffer;
};

} // namespace pb
