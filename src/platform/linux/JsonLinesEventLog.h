#pragma once

#include "platform/EventLog.h"

#include <mutex>
#include <string>

namespace pb {

/// The event log as a file of JSON lines {"time","type","source","message"} (0600). When the file
/// passes maxBytes, it is renamed to "<path>.1" (replacing an older one) and a new file begins,
/// so the log never holds more than twice maxBytes on disk.
class JsonLinesEventLog : public EventLog {
public:
    JsonLinesEventLog(std::string path, std::string source, int64_t maxBytes = 4 * 1024 * 1024);
    ~JsonLinesEventLog() override;

    /// Opens (creates) the file now; otherwise the first write does. False when it cannot be opened.
    bool Open();
    void Write(EventType type, const std::string& message) override;
    std::vector<EventRecord> ReadAll() const override;

    const std::string& Path() const { return m_path; }

private:
    bool OpenLocked();

    const std::string m_path;
    const std::string m_source;
    const int64_t m_maxBytes;
    mutable std::mutex m_lock;
    int m_fd = -1;
    int64_t m_size = 0;
};

} // namespace pb
