#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

enum class EventType { Error, Warning, Information };

/// One record of the event log.
struct EventRecord {
    int64_t time = 0; ///< seconds since the epoch, UTC
    EventType type = EventType::Information;
    std::string source;
    std::string message;
};

/// The program's append-only event log. Thread-safe: any thread writes; each write is one
/// whole record, stored and flushed before Write returns. A message is stored as one field of one
/// record, so line breaks or quotes in it can never forge another record. Writing never throws:
/// a log that cannot be written drops the record.
class EventLog {
public:
    virtual ~EventLog() = default;

    virtual void Write(EventType type, const std::string& message) = 0;
    /// Every stored record, oldest first.
    virtual std::vector<EventRecord> ReadAll() const = 0;
};

inline const char* EventTypeName(EventType type)
{
    switch (type) {
    case EventType::Error:
        return "error";
    case EventType::Warning:
        return "warning";
    case EventType::Information:
        return "information";
    }
    return "information";
}

} // namespace pb
