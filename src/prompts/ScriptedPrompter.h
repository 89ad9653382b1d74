#pragma once

#include "prompts/PrintDialog.h"
#include "prompts/Prompter.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pb {

/// A prompter that answers from a script instead of asking a person, and records every question.
/// Message boxes take the next queued button (the first button of the box when none is queued,
/// OK for an OK box); site questions the next queued answer (blocked, not remembered, when none);
/// print dialogs the next queued choice (a printer with the settings chosen, or cancel; cancel
/// when none is queued). Thread-safe.
///
/// For black-box runs of the program, a script file sets the answers and names a file that
/// receives one JSON line per question ("what", "caption", "text", "kind"):
///   {"buttons": [6, 7], "sites": [{"allowed": true, "remember": true}],
///    "print_dialog": ["RAW1", null, {"printer": "PPD1", "copies": 2, "collate": true, "duplex": 2,
///                     "paper": "A4", "orientation": 1, "tray": "manual"}],
///    "record": "/path/asked.jsonl"}
/// ("buttons" are modal results; "print_dialog" a printer name, null for cancel, or an object
/// with "printer" and any of the settings, which TPrintDialogChoice describes; "record" defaults
/// to the script's path + ".asked"). A print dialog is recorded as "print_dialog" with the
/// preselected printer as its text. With "hold_until": "/path/signal", every question is recorded
/// at once but answered only once that file exists, meanwhile running the nested loop given to
/// SetNestedLoop, as a real dialog keeps the GUI thread serving. With "box_ms": N each message
/// box stays open N ms after its answer, in that nested loop too; a message box's record has
/// "open": the message boxes open then, itself included.
class ScriptedPrompter : public Prompter, public PrintDialog {
public:
    /// Runs the GUI thread's events until done() holds (checked often); the program gives a Qt
    /// event loop, tests their GUI executor's nested loop.
    using NestedLoop = std::function<void(const std::function<bool()>& done)>;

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
    std::optional<TPrintDialogChoice> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override;

    void QueueButton(ModalResult result);
    void QueueSiteAnswer(SiteAnswer answer);
    /// Queues a print-dialog answer: a printer name (no settings), or nothing for cancel.
    void QueuePrinterChoice(std::optional<std::string> choice);
    /// Queues a print-dialog answer with settings.
    void QueuePrinterChoice(TPrintDialogChoice choice);
    std::vector<Asked> AskedSoFar() const;
    /// Answers questions asked from now on only once signalFile exists (empty: at once).
    void HoldUntil(std::string signalFile);
    /// The loop that a held question or a box kept open runs while it waits; without one it
    /// blocks its thread.
    void SetNestedLoop(NestedLoop loop);

private:
    // Records the question and takes the next answer of queue (none when it is empty).
    template <class T> std::optional<T> Take(Asked asked, std::deque<T>& queue);
    // Waits, outside the lock, until the held answer may be given.
    void WaitWhileHeld();
    // Keeps a message box open for the script's "box_ms", outside the lock.
    void StayOpen();

    std::atomic<int> m_openBoxes { 0 };
    std::chrono::milliseconds m_boxTime { 0 };
    mutable std::mutex m_lock;
    std::deque<ModalResult> m_buttons;
    std::deque<SiteAnswer> m_siteAnswers;
    std::deque<std::optional<TPrintDialogChoice>> m_printerChoices;
    std::vector<Asked> m_asked;
    std::string m_recordPath;
    std::string m_holdUntil;
    NestedLoop m_nestedLoop;
};

} // namespace pb
