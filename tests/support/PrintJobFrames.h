#pragma once

// Print-job and print-job group messages as a page sends them, for tests at every level: the
// bodies (a 32-bit little-endian length, the data, the printer description as JSON; a group's
// jobs count, job-data length, job bodies and metadata array) and the binary frames around them
// (magic, body, two unread bytes, the 8-byte request id).

#include "core/Json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::test {

/// The four bytes of value, least significant first.
inline std::string LittleEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

/// A print-job body: data (raw printer data or a ZIP archive) and the printer description's text
/// as it stands (which need not be JSON).
inline std::string PrintJobBodyText(std::string_view data, std::string_view printerText)
{
    return LittleEndian32(static_cast<uint32_t>(data.size())) + std::string(data) + std::string(printerText);
}
/// A print-job body with the printer description printer.
inline std::string PrintJobBody(std::string_view data, const Json& printer)
{
    return PrintJobBodyText(data, DumpJson(printer));
}

/// The 10-byte trailer: two bytes the server never reads and the id, cut or padded with "_" to 8.
inline std::string FrameTrailer(const std::string& id)
{
    std::string eight = id.substr(0, 8);
    eight.resize(8, '_');
    return std::string("\0\0", 2) + eight;
}

/// The binary message of a print job ("cpj" and the byte 2, then the body and the trailer).
inline std::string PrintJobFrame(std::string_view body, const std::string& id)
{
    return std::string("cpj\x02") + std::string(body) + FrameTrailer(id);
}

/// A group body over job bodies, each job's slice given by its first and last byte in the job
/// data; metadata replaces the generated array when it is not null.
inline std::string PrintJobGroupBody(const std::vector<std::string>& jobs, const Json& metadata = nullptr,
                                     int64_t count = -1)
{
    std::string data;
    Json slices = Json::array();
    for (const std::string& job : jobs) {
        const auto start = static_cast<int64_t>(data.size());
        slices.push_back({{"startIndex", start}, {"endIndex", start + static_cast<int64_t>(job.size()) - 1}});
        data += job;
    }
    const uint32_t jobsCount = count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(jobs.size());
    return LittleEndian32(jobsCount) + LittleEndian32(static_cast<uint32_t>(data.size())) + data +
           DumpJson(metadata.is_null() ? slices : metadata);
}

/// The binary message of a print-job group ("cpjg" and the byte 2, then the body and the trailer).
inline std::string PrintJobGroupFrame(std::string_view body, const std::string& id)
{
    return std::string("cpjg\x02") + std::string(body) + FrameTrailer(id);
}

/// The "data" of the reply that starts printing, and of the one that ends a print job.
inline const Json kParsingOk = {{"result", "Parsing OK. Starting printing"}};
inline const Json kDone = {{"result", "ClientPrintJob done"}};

/// Every byte value from 0 to 255 once, in order: raw data that shows any change made on its way.
inline std::string AllByteValues()
{
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    return bytes;
}

} // namespace pb::test
