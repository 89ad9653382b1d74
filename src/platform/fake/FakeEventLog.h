#pragma once

#include "platform/EventLog.h"

#include <mutex>

namespace pb {

/// An in-memory event log for tests; Records() tells what was written.
class FakeEventLog : public EventLog {
public:
    void Write(EventType type, const std::string& message) override
    {
        std::lock_guard guard(m_lock);
        m_records.push_back({ 0, type, "test", message });
    }
    std::vector<EventRecord> ReadAll() const override { return Records(); }
    std::vector<EventRecord> Records() const
    {
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    mutable std::mutex m_lock;
    std::vector<EventRecord> m_records;
};

} // namespace pb
