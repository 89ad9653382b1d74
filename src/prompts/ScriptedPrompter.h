#pragma once

#include "prompts/PrintDialog.h"
#include "prompts/Prompter.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pb {

/// A prompter that answers from a script instead of asking a person, and records every question.
/// Message boxes take the next queued button (the first button of the box when none is queued,
/// OK for an OK box); site questions the next queued answer (blocked, not remembered, when none);
/// print dialogs the next queued choice (a printer name, or cancel; cancel when none is queued).
/// Thread-safe.
///
/// For black-box runs of the program, a script file sets the answers and names a file that
/// receives one JSON line per question ("what", "caption", "text", "kind"):
///   {"buttons": [6, 7], "sites": [{"allowed": true, "remember": true}], "print_dialog": ["RAW1", null],
///    "record": "/path/asked.jsonl"}
/// ("buttons" are modal results; "print_dialog" printer names, null for cancel; "record" defaults
/// to the script's path + ".asked"). A print dialog is recorded as "print_dialog" with the
/// preselected printer as its text. With "box_ms": N each message box stays open N ms after it
/// is recorded, in the wait set with SetBoxWait (the program's nested event loop, as a real box
/// runs one); a message box's record has "open": the message boxes open then, itself included.
class ScriptedPrompter : public Prompter, public PrintDialog {
public:
    /// The environment variable that selects the scripted prompter in the program.
    static constexpr const char* kScriptVariable = "PB_PROMPTER_SCRIPT";

    ScriptedPrompter() = default;
    /// Loads a script file; throws std::runtime_error when it cannot be read or parsed.
    static std::unique_ptr<ScriptedPrompter> FromFile(const std::string& path);

    struct Asked {
        std::string what; ///< "message", "site" or "print_dialog"
        std::string caption;
        std::string text; ///< message text, or the site
        DialogKind kind = DialogKind::Information;
        int open = 0; ///< message boxes open when this one was asked, itself included
    };

    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override;
    SiteAnswer AskSite(const std::string& site, bool canRemember) override;
    std::optional<std::string> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override;

    void QueueButton(ModalResult result);
    void QueueSiteAnswer(SiteAnswer answer);
    /// Queues a print-dialog answer: a printer name, or nothing for cancel.
    void QueuePrinterChoice(std::optional<std::string> choice);
    std::vector<Asked> AskedSoFar() const;
    /// How a message box stays open for the script's "box_ms": wait(ms) returns after that time
    /// (the program runs its event loop meanwhile). Without one, or without "box_ms", boxes close
    /// at once. Set before the first question.
    void SetBoxWait(std::function<void(std::chrono::milliseconds)> wait);

private:
    /// A message box from its record to its close (after the script's time open).
    class OpenBox {
    public:
        explicit OpenBox(ScriptedPrompter& prompter);
        ~OpenBox();
        OpenBox(const OpenBox&) = delete;
        OpenBox& operator=(const OpenBox&) = delete;

    private:
        ScriptedPrompter& m_prompter;
    };

    std::atomic<int> m_openBoxes { 0 };
    std::chrono::milliseconds m_boxTime { 0 };
    std::function<void(std::chrono::milliseconds)> m_boxWait;
    mutable std::mutex m_lock;
    std::deque<ModalResult> m_buttons;
    std::deque<SiteAnswer> m_siteAnswers;
    std::deque<std::optional<std::string>> m_printerChoices;
    std::vector<Asked> m_asked;
    std::string m_recordPath;
};

/// The modal result of a button.
ModalResult ResultOfButton(DialogButton button);

} // namespace pb
