#pragma once

// Print-job bodies as a page sends them, built in memory: the 32-bit little-endian data length,
// the data section and the printer description; ZIP data sections made with libzip (link
// PkgConfig::PB_LIBZIP), large entries of zero bytes streamed from a source callback so that they
// never sit in memory; group bodies of several job bodies with their slice metadata.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pb::test {

/// value as 4 bytes, least significant first.
inline std::string LongWord(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

/// One print-job body.
inline std::string JobBody(const std::string& data, const std::string& printerJson)
{
    return LongWord(static_cast<uint32_t>(data.size())) + data + printerJson;
}

/// One entry of a test archive.
struct TZipEntry {
    std::string name;
    std::string data;
    bool symlink = false; ///< marked as a Unix symbolic link to data
    int32_t method = ZIP_CM_DEFLATE; ///< ZIP_CM_STORE keeps the bytes as they are
    /// When not 0: the entry is this many zero bytes instead of data, produced as it is written.
    uint64_t zeros = 0;
};

namespace detail {

struct TZeroSource {
    uint64_t size = 0;
    uint64_t position = 0;
    zip_error_t error {};
};

inline zip_int64_t ZeroSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<TZeroSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const uint64_t n = std::min<uint64_t>(length, source->size - source->position);
        std::memset(data, 0, n);
        source->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

/// The source of an entry: its data, or its zeros.
inline zip_source_t* EntrySource(zip_t* archive, const TZipEntry& e)
{
    if (!e.zeros)
        return zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    auto* state = new TZeroSource;
    state->size = e.zeros;
    zip_source_t* source = zip_source_function(archive, ZeroSourceCallback, state);
    if (!source)
        delete state;
    return source;
}

} // namespace detail

/// An archive of entries, in order, as bytes.
inline std::string MakeZip(const std::vector<TZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive)
        throw std::runtime_error(std::string("zip_open_from_source: ") + zip_error_strerror(&error));
    zip_error_fini(&error);
    zip_source_keep(buffer); // the archive's bytes are read from it after zip_close
    for (const TZipEntry& e : entries) {
        zip_source_t* data = detail::EntrySource(archive, e);
        const zip_int64_t index = data ? zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0)
            throw std::runtime_error("zip_file_add " + e.name + ": " + zip_strerror(archive));
        // Level 1 for zeros: a gigabyte of them deflates in a few seconds to about a megabyte.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.method, e.zeros ? 1 : 0);
        if (e.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archive));
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(zip_source_tell(buffer)));
        zip_source_seek(buffer, 0, SEEK_SET);
        if (zip_source_read(buffer, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            throw std::runtime_error("zip_source_read");
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

/// Writes the archive of entries to a new file at path.
inline void WriteZip(const std::string& path, const std::vector<TZipEntry>& entries)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << MakeZip(entries);
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

/// A group body: count, the job data's length, the job data, then metadata as it stands.
inline std::string GroupBody(uint32_t count, const std::string& jobData, const std::string& metadata)
{
    return LongWord(count) + LongWord(static_cast<uint32_t>(jobData.size())) + jobData + metadata;
}

/// A group body of the job bodies with their true slices.
inline std::string GroupOf(const std::vector<std::string>& jobs)
{
    std::string data;
    std::string metadata = "[";
    for (const std::string& job : jobs) {
        if (metadata.size() > 1)
            metadata += ",";
        metadata += R"({"startIndex":)" + std::to_string(data.size()) + R"(,"endIndex":)"
            + std::to_string(data.size() + job.size() - 1) + "}";
        data += job;
    }
    return GroupBody(static_cast<uint32_t>(jobs.size()), data, metadata + "]");
}

} // namespace pb::test
