#pragma once

#include "core/Prompter.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pb {

/// A prompter that answers from a script instead of asking a person, and records every question.
/// Message boxes take the next queued button (the first button of the box when none is queued,
/// OK for an OK box); site questions the next queued answer (blocked, not remembered, when none).
/// Thread-safe.
///
/// For black-box runs of the program, a script file sets the answers and names a file that
/// receives one JSON line per question ("what", "caption", "text", "kind"):
///   {"buttons": [6, 7], "sites": [{"allowed": true, "remember": true}], "record": "/path/asked.jsonl"}
/// ("buttons" are modal results; "record" defaults to the script's path + ".asked").
class ScriptedPrompter : public Prompter {
public:
    /// The environment variable that selects the scripted prompter in the program.
    static constexpr const char* kScriptVariable = "PB_PROMPTER_SCRIPT";

    ScriptedPrompter() = default;
    /// Loads a script file; throws std::runtime_error when it cannot be read or parsed.
    static std::unique_ptr<ScriptedPrompter> FromFile(const std::string& path);

    struct Asked {
        std::string what;  ///< "message" or "site"
        std::string caption;
        std::string text;  ///< message text, or the site
        DialogKind kind = DialogKind::Information;
    };

    ModalResult MessageDialog(const std::string& caption, const std::string& text, DialogKind kind,
                              DialogButtons buttons) override;
    SiteAnswer AskSite(const std::string& site, bool canRemember) override;

    void QueueButton(ModalResult result);
    void QueueSiteAnswer(SiteAnswer answer);
    std::vector<Asked> AskedSoFar() const;

private:
    mutable std::mutex m_lock;
    std::deque<ModalResult> m_buttons;
    std::deque<SiteAnswer> m_siteAnswers;
    std::vector<Asked> m_asked;
    std::string m_recordPath;
};

/// The modal result of a button.
ModalResult ResultOfButton(DialogButton button);

} // namespace pb
