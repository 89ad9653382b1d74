#pragma once

// Print-job and print-job group messages as a page sends them: the binary frames around the
// bodies of TestJobBodies.h (magic, body, two unread bytes, the 8-byte request id), and the replies
// that start and end a print job.

#include "TestJobBodies.h"
#include "core/Json.h"

#include <string>
#include <string_view>

namespace pb::test {

/// A print-job body with the printer description printer.
inline std::string PrintJobBody(const std::string& data, const Json& printer)
{
    return JobBody(data, DumpJson(printer));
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

/// The binary message of a print-job group ("cpjg" and the byte 2, then the body and the trailer).
inline std::string PrintJobGroupFrame(std::string_view body, const std::string& id)
{
    return std::string("cpjg\x02") + std::string(body) + FrameTrailer(id);
}

/// The "data" of the reply that starts printing, and of the one that ends a print job.
inline const Json kParsingOk = { { "result", "Parsing OK. Starting printing" } };
inline const Json kDone = { { "result", "ClientPrintJob done" } };

/// Every byte value from 0 to 255 once, in order: raw data that shows any change made on its way.
inline std::string AllByteValues()
{
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    return bytes;
}

} // namespace pb::test
