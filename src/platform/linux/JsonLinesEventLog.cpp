#include "platform/linux/JsonLinesEventLog.h"

#include "core/FileUtils.h"
#include "core/Json.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

namespace {

EventType EventTypeFromName(const std::string& name)
{
    if (name == "error")
        return EventType::Error;
    if (name == "warning")
        return EventType::Warning;
    return EventType::Information;
}

void ReadFileInto(const std::string& path, std::vector<EventRecord>& out)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        try {
            const Json j = ParseJson(line);
            EventRecord r;
            r.time = j.value("time", int64_t { 0 });
            r.type = EventTypeFromName(j.value("type", std::string()));
            r.source = j.value("source", std::string());
            r.message = j.value("message", std::string());
            out.push_back(std::move(r));
        } catch (const std::exception&) {
            // A torn last line (power loss) is skipped; the records before it stay readable.
        }
    }
}

} // namespace

JsonLinesEventLog::JsonLinesEventLog(std::string path, std::string source, int64_t maxBytes)
    : m_path(std::move(path))
    , m_source(std::move(source))
    , m_maxBytes(maxBytes)
{
}

JsonLinesEventLog::~JsonLinesEventLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool JsonLinesEventLog::OpenLocked()
{
    if (m_fd >= 0)
        return true;
    // An elevated run writing into the user's log leaves it the user's, and never writes through a
    // link planted in its place.
    m_fd = OpenFileInFolder(m_path, O_WRONLY | O_CREAT | O_APPEND);
    if (m_fd < 0)
        return false;
    struct stat st { };
    m_size = ::fstat(m_fd, &st) == 0 ? st.st_size : 0;
    return true;
}

bool JsonLinesEventLog::Open()
{
    std::lock_guard guard(m_lock);
    return OpenLocked();
}

void JsonLinesEventLog::Write(EventType type, const std::string& message)
{
    Json record;
    record["time"] = static_cast<int64_t>(std::time(nullptr));
    record["type"] = EventTypeName(type);
    record["source"] = m_source;
    record["message"] = message;
    const std::string line = DumpJson(record) + "\n";

    std::lock_guard guard(m_lock);
    if (m_fd >= 0 && m_size + static_cast<int64_t>(line.size()) > m_maxBytes && m_size > 0) {
        ::close(m_fd);
        m_fd = -1;
        std::rename(m_path.c_str(), (m_path + ".1").c_str());
    }
    if (!OpenLocked())
        return;
    // Handed to the kernel at once (no user-space buffer). One write(2) per record on an O_APPEND descriptor: records
    // of two processes never interleave.
    const ssize_t put = ::write(m_fd, line.data(), line.size());
    if (put > 0)
        m_size += put;
}

std::vector<EventRecord> JsonLinesEventLog::ReadAll() const
{
    std::lock_guard guard(m_lock);
    std::vector<EventRecord> out;
    ReadFileInto(m_path + ".1", out);
    ReadFileInto(m_path, out);
    return out;
}

} // namespace pb
