#pragma once

namespace pb {

/// The common base of the print-job parser and the job-group parser, so that an operation can
/// hold either.
class TClientJobParser {
public:
    virtual ~TClientJobParser() = default;
};

} // namespace pb
