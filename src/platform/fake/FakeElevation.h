#pragma once

#include "platform/Elevation.h"

#include <mutex>

namespace pb {

/// An elevation layer for tests: SetElevated() and SetRunResult() script the answers, Runs()
/// tells which programs were run with which arguments, in order.
class FakeElevation : public Elevation {
public:
    struct Run {
        std::string program;
        std::vector<std::string> arguments;
    };

    bool IsElevated() override
    {
        std::lock_guard guard(m_lock);
        return m_elevated;
    }

    bool RunElevated(const std::string& program, const std::vector<std::string>& arguments) override
    {
        std::lock_guard guard(m_lock);
        m_runs.push_back({ program, arguments });
        return m_runResult;
    }

    void SetElevated(bool elevated)
    {
        std::lock_guard guard(m_lock);
        m_elevated = elevated;
    }
    void SetRunResult(bool result)
    {
        std::lock_guard guard(m_lock);
        m_runResult = result;
    }
    std::vector<Run> Runs() const
    {
        std::lock_guard guard(m_lock);
        return m_runs;
    }

private:
    mutable std::mutex m_lock;
    bool m_elevated = false;
    bool m_runResult = true;
    std::vector<Run> m_runs;
};

} // namespace pb
