#pragma once

// The questions of a program that nobody can answer: without a display (the offscreen platform,
// no X or Wayland server), or in the copy that runs elevated for a user, a box would wait for
// ever. None is shown; each kind of question gets its fixed answer at once, and the event log
// says what was asked and what was answered.

#include "prompts/PrintDialog.h"
#include "prompts/Prompter.h"

#include <atomic>

namespace pb {

class EventLog;

/// Answers every question without showing it, and writes one event-log record per question
/// (a warning; an error for an error box), each starting with kNobodyCanAnswer:
/// - a message box: the button of closing it unanswered (UnansweredResult): OK for a box that
///   only tells something (an error box, the start-up error box: the caller goes on as after
///   OK), the refusing button of a question;
/// - the site question: blocked and not remembered;
/// - the manual-duplex prompt: goes on at once, so the second pass prints on sheets nobody
///   turned over;
/// - the print dialog: cancelled.
/// Records go to the event log set (SetEventLog), to standard error until one is set. Any thread.
class HeadlessPrompter : public Prompter, public PrintDialog {
public:
    /// The start of every record.
    static constexpr const char* kNobodyCanAnswer = "Nobody can answer (no display): ";

    /// log: not owned; may be null.
    explicit HeadlessPrompter(EventLog* log = nullptr);

    /// Where the records go from now on (not owned; it must outlive its use here; null: standard
    /// error).
    void SetEventLog(EventLog* log);

    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override;
    SiteAnswer AskSite(const std::string& site, bool canRemember) override;
    void ManualDuplexPrompt(const std::string& caption, const std::string& text) override;
    std::optional<TPrintDialogChoice> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override;

    /// The answer of a box closed without a button press: the box's only button; else Cancel, No,
    /// No to all, Abort or Close, the first of them the box offers; else OK when offered; else
    /// the first button offered. OK for a box without buttons (it shows OK).
    static ModalResult UnansweredResult(DialogButtons buttons);

private:
    void Record(bool error, const std::string& message);

    std::atomic<EventLog*> m_log;
};

} // namespace pb
