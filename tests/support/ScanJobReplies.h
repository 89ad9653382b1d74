#pragma once

// Helpers for tests of the "scan_job" operation: the request envelope, waiting for the last reply
// and a readable summary of the frames sent for one request.

#include "FakeConnection.h"
#include "core/Json.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pb::test {

inline std::string ScanJobRequest(const std::string& id, const Json& params)
{
    return DumpJson(Json { { "id", id }, { "type", "scan_job" }, { "data", DumpJson(params) } });
}

inline std::string LastReply(const std::string& id)
{
    return R"({"id":")" + id + R"(","type":"message","last":true})";
}

/// Waits until the connection has sent the last reply of id; false after timeout, so that a
/// scan that never ends fails the test instead of hanging it.
inline bool WaitForLastReply(const FakeConnection& connection, const std::string& id,
    std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& frame : connection.Frames())
            if (!frame.binary && frame.bytes == LastReply(id))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/// The frames of request id: text frames as they are; binary frames as "binary" with the payload size ("binary 0" for
/// the end marker). Binary payloads (without the id) are appended to payloads when given.
inline std::vector<std::string> ReplySummary(
    const FakeConnection& connection, const std::string& id, std::vector<std::string>* payloads = nullptr)
{
    std::vector<std::string> summary;
    for (const auto& frame : connection.Frames()) {
        if (!frame.binary) {
            if (ParseJson(frame.bytes).value("id", "") == id)
                summary.push_back(frame.bytes);
            continue;
        }
        const bool hasId = frame.bytes.size() >= id.size()
            && frame.bytes.compare(frame.bytes.size() - id.size(), id.size(), id) == 0;
        if (!hasId)
            continue;
        const std::string payload = frame.bytes.substr(0, frame.bytes.size() - id.size());
        summary.push_back("binary " + std::to_string(payload.size() > 0 ? 1 : 0));
        if (payloads && !payload.empty())
            payloads->push_back(payload);
    }
    return summary;
}

inline std::string ParsingOkReply(const std::string& id)
{
    return R"({"id":")" + id + R"(","type":"message","data":{"result":"Parsing OK. Starting scanning"}})";
}

inline std::string ErrorReply(const std::string& id, const std::string& text)
{
    return DumpJson(Json { { "id", id }, { "type", "error" }, { "data", text } });
}

} // namespace pb::test
