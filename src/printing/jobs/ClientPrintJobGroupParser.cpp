/*
 * Reads the header of a group body, then the JSON behind the job data, and keeps one pair of
 * offsets per job. The constructor checks only the overall layout and the number of entries;
 * whether a slice lies inside the job data is checked in GetJob, so a bad slice fails its own job
 * and not the group. GetJob then opens a window over the slice and runs the job parser on it.
 */
#include "printing/jobs/ClientPrintJobGroupParser.h"

#include "core/AppFileStream.h"
#include "core/AppUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pb {

namespace {

constexpr const char* kIndexesError = "Invalid ClientPrintJobGroup: The data indexes are not consistent";
constexpr const char* kJsonError = "Invalid ClientPrintJobGroup: JSON data is not valid: ";
constexpr const char* kCountError = "Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value";
constexpr const char* kIncompleteError = "Invalid ClientPrintJobGroup: JSON metadata is not complete";
constexpr const char* kOverflowError = "ClientPrintJobGroup parsing error: Index overflow";

// An index of the metadata: a whole JSON number within 64 bits, else -1, which no slice takes.
int64_t IndexOf(const Json& value)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value.get<uint64_t>())
                                                                         : -1;
    // A whole number may also arrive as a float: 12.0 gives 12, while 12.5 gives -1.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    return -1;
}

} // namespace

TClientPrintJobGroupParser::TClientPrintJobGroupParser(std::unique_ptr<TStream> body)
    : m_body(std::move(body))
{
    const int64_t size = m_body->Size();
    // A body shorter than its header reads zeros past its end and fails the length check.
    std::string header(8, '\0');
    m_body->SetPosition(0);
    m_body->ReadBuffer(header.data(), std::min<int64_t>(8, size));
    m_count = BytesToLongWord(header.substr(0, 4));
    m_jobDataLength = BytesToLongWord(header.substr(4, 4));
    // Added in 64 bits, since a length near the 32-bit maximum would wrap and pass. With a size of
    // 30 and a length of 20, 28 fits and 2 bytes are left for the JSON.
    if (8 + static_cast<int64_t>(m_jobDataLength) > size)
        throw std::runtime_error(kIndexesError);
    Json root;
    try {
        m_body->SetPosition(8 + static_cast<int64_t>(m_jobDataLength));
        root = ParseJson(m_body->ReadString(size - 8 - static_cast<int64_t>(m_jobDataLength)));
    } catch (const std::exception& e) {
        throw std::runtime_error(kJsonError + ErrorText(e));
    }
    ParseMetadata(root);
}

TClientPrintJobGroupParser::~TClientPrintJobGroupParser() = default;

void TClientPrintJobGroupParser::ParseMetadata(const Json& root)
{
    if (!root.is_array())
        throw std::runtime_error(kIncompleteError);
    // Makes m_jobsData exactly m_count long, which is why GetJob may check its index against
    // m_count alone.
    if (root.size() != m_count)
        throw std::runtime_error(kCountError);
    for (const Json& element : root) {
        if (!element.is_object() || !element.contains("startIndex") || !element.contains("endIndex"))
            throw std::runtime_error(kIncompleteError);
        m_jobsData.push_back({ IndexOf(element["startIndex"]), IndexOf(element["endIndex"]) });
    }
}

TClientPrintJobGroupParser::TGroupJob TClientPrintJobGroupParser::GetJob(uint32_t index)
{
    if (index >= m_count)
        throw std::runtime_error(kOverflowError);
    const TClientPrintJobInfo& slice = m_jobsData[index];
    // EndIndex is the last byte itself, so with 20 bytes of job data 0 to 19 passes and 0 to 20
    // fails. An end of -1 is caught by the second test, as the start is at least 0 by then.
    if (slice.StartIndex < 0 || slice.StartIndex > slice.EndIndex
        || slice.EndIndex >= static_cast<int64_t>(m_jobDataLength))
        throw std::runtime_error(kIndexesError);
    TGroupJob job;
    // Offsets count from behind the 8 header bytes and the window's end is exclusive: slice 0 to
    // 19 becomes 8 to 28.
    job.Window = std::make_unique<TAppFileStream>(*m_body, 8 + slice.StartIndex, 8 + slice.EndIndex + 1);
    // Constructing the job parser already creates a work folder, so a second call for the same
    // index makes another one.
    job.Parser = std::make_unique<TClientPrintJobParser>(*job.Window);
    return job;
}

} // namespace pb
