#pragma once

#include <cstdlib>
#include <cstring>

namespace pb::bench {

/// True when the environment variable PB_BENCH_SMOKE is set to anything but "" or "0". tools/dev
/// test runs every benchmark so, to show that it still runs: a few rounds on small inputs, whose
/// figures mean nothing.
inline bool SmokeRun()
{
    const char* value = std::getenv("PB_BENCH_SMOKE");
    return value && *value && std::strcmp(value, "0") != 0;
}

/// full, or smoke in a smoke run.
template <typename T> T SmokeOr(T full, T smoke)
{
    return SmokeRun() ? smoke : full;
}

} // namespace pb::bench
