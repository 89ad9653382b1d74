#pragma once

// Splits the body of a print-job group frame into the bodies of its jobs: a 32-bit jobs count, a
// 32-bit length M of the job data, the job data, and behind it a JSON array with one
// {"startIndex": s, "endIndex": e} object per job (offsets into the job data, both ends
// included). Each job body is an ordinary print-job body.
//
// Thread: the GUI thread, inside the group operation. Errors: std::runtime_error with the fixed
// texts of the job protocol.

#include "printing/jobs/ClientJobParser.h"
#include "printing/jobs/ClientPrintJobParser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pb {

/// One job's slice of the job data: offsets of its first and last byte. An index that is not a
/// whole JSON number within 64 bits is held as -1, so that its job is refused like any slice
/// outside the job data.
struct TClientPrintJobInfo {
    int64_t StartIndex = 0;
    int64_t EndIndex = 0;
};

/// A decoded group body. Owns the group body window.
class TClientPrintJobGroupParser : public TClientJobParser {
public:
    /// Takes the group body window and parses header and metadata; throws std::runtime_error with
    /// the group texts. A count above kMaxJobEntries and metadata larger than kMaxMetadataBytes
    /// are refused before the metadata is read, a metadata array longer than the count as soon as
    /// it is.
    explicit TClientPrintJobGroupParser(std::unique_ptr<TStream> body);
    ~TClientPrintJobGroupParser() override;

    /// The jobs count of the header.
    uint32_t Count() const { return m_count; }

    /// One job of the group: the window over its slice and the parser over it (declared in this
    /// order so that the parser, which borrows the window, is destroyed first).
    struct TGroupJob {
        std::unique_ptr<TStream> Window;
        std::unique_ptr<TClientPrintJobParser> Parser;
    };
    /// Job index: throws "ClientPrintJobGroup parsing error: Index overflow" for an index not
    /// below Count(), the group's "data indexes" text for a slice outside the job data, and the
    /// job parser's errors.
    TGroupJob GetJob(uint32_t index);

private:
    void ParseMetadata(const Json& root);

    std::unique_ptr<TStream> m_body;
    uint32_t m_count = 0;
    uint32_t m_jobDataLength = 0;
    std::vector<TClientPrintJobInfo> m_jobsData;
};

} // namespace pb
