/*
 * Builds an uncompressed ZIP archive in a libzip memory buffer and returns its bytes, throwing
 * std::runtime_error when a checked step fails.
 */
#pragma once

// ZIP archives made in memory with libzip, for print jobs of several files. Link libzip
// (PkgConfig::PB_LIBZIP).

#include <zip.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pb::test {

/// An archive holding entries (name, content) in order, stored without compression.
inline std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        throw std::runtime_error("zip_source_buffer_create failed");
    // zip_close releases the archive's reference to the buffer. This extra one keeps the buffer
    // alive for reading back and is given up by zip_source_free at the end.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(target);
        throw std::runtime_error("zip_open_from_source failed");
    }
    for (const auto& [name, content] : entries) {
        // The contents stay alive until zip_close, which reads them.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A successful add hands source to the archive. After a failure it still belongs to this
        // function, so the error branch frees it before discarding the archive.
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            zip_source_free(target);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // A failed zip_close leaves the archive open, so it has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(target);
        throw std::runtime_error("zip_close failed");
    }
    std::string bytes;
    if (zip_source_open(target) == 0) {
        // The position at the end gives the archive's size; reading then starts again from 0.
        zip_source_seek(target, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(zip_source_tell(target)));
        zip_source_seek(target, 0, SEEK_SET);
        if (zip_source_read(target, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            bytes.clear();
        zip_source_close(target);
    }
    zip_source_free(target);
    // An empty list of entries ends here as well, since libzip writes no archive without entries.
    if (bytes.empty())
        throw std::runtime_error("cannot read the archive back");
    return bytes;
}

} // namespace pb::test
