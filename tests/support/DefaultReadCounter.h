#pragma once

#include "CallRecorder.h"

#include <string>

namespace pb::test {

/// A printer-description source (Base) that records each reading of the default destination
/// as it happens, so that tests can wait for the watcher's next reading instead of sleeping.
template <typename Base> class TDefaultReadCounter : public Base {
public:
    std::string DefaultDestination() override
    {
        std::string text = Base::DefaultDestination();
        Reads.Add(text);
        return text;
    }
    TCallRecorder<std::string> Reads;
};

} // namespace pb::test
