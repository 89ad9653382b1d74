#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace pb {

class EventLog;

/// One record of the event log as the log window shows it.
struct TEventLogEntry {
    int64_t number = 0; ///< the record's number in the log, counted from 1, oldest first
    int64_t time = 0; ///< seconds since 1970-01-01 00:00:00 UTC
    int eventId = 0;
    std::string type; ///< "Error", "Warning", "Information", "Audit Success", "Audit Failure"
    int category = 0;
    std::string user;
    std::string domain;
    std::string computer;
    std::vector<std::string> data; ///< the record's strings, in order
};

/// The log window: the program's own records of its event log, newest first, in a read-only
/// text box that grows with the window. The log is read once, when the window is made. GUI
/// thread only.
class TViewLogsForm : public QDialog {
public:
    /// Reads log (not owned; only used here) for the records of GetEventLogSourceName().
    explicit TViewLogsForm(const EventLog& log, QWidget* owner = nullptr);

    /// The text of each record of log whose source is exactly sourceName (letter case counts),
    /// newest first. A log that cannot be read gives no records; a damaged record is left out
    /// and the others are still shown. Never throws.
    static std::vector<std::string> ReadEventLogEntries(const EventLog& log, const std::string& sourceName);

    /// "Number: %d  Date: %s ID: %d  Type: %s Category: %d User: %s Domain: %s Computer: %s
    /// Data: %s\r\n", the date in local time in the user's short date and long time format, the
    /// data strings each followed by ";".
    static std::string FormatRecord(const TEventLogEntry& entry);

private:
    void FormCreate(const EventLog& log);

    QPlainTextEdit* Memo1 = nullptr;
};

} // namespace pb
