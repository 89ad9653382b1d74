#pragma once

// Error boxes one at a time. An error box runs a modal loop on the GUI thread, and inside it
// other pages' work goes on; every failure there would open one more box inside the last one, so
// a burst of failing jobs stacked hundreds of nested loops. Here a box asked for while an error
// box is open joins a queue behind it instead, and the queue is shown as one box after it.

#include "prompts/Prompter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pb {

class GuiExecutor;

/// A prompter over another that shows at most one error box (kind Error, an OK button only) at a
/// time. An error box asked for while one is open (or queued) returns OK at once, its text
/// queued. When the open box closes, its call returns and a task posted to the GUI thread shows
/// what queued meanwhile in one more box (the count of errors first, then up to kShownTexts
/// texts, then how many more there were), and so on until nothing is queued: so no caller waits
/// for other callers' boxes. Every other question goes to the prompter beneath unchanged.
/// GUI thread only (as every prompter); calls nested in the loop of a box are expected.
class OneErrorBoxPrompter : public Prompter {
public:
    /// The most texts that one box of queued errors lists; the others are counted.
    static constexpr size_t kShownTexts = 20;

    /// inner and gui: not owned; both outlive this object, and this object outlives the tasks it
    /// posts to gui (the GUI thread's loop).
    OneErrorBoxPrompter(Prompter& inner, GuiExecutor& gui);

    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override;
    SiteAnswer AskSite(const std::string& site, bool canRemember) override;
    void ManualDuplexPrompt(const std::string& caption, const std::string& text) override;

private:
    /// Shows one box with caption and text; afterwards posts ShowQueued, or ends the open state
    /// when nothing queued.
    ModalResult Show(const std::string& caption, const std::string& text);
    /// The queued errors in one box.
    void ShowQueued();

    Prompter& m_inner;
    GuiExecutor& m_gui;
    /// An error box is open, or the box of queued ones is posted.
    bool m_open = false;
    std::string m_queuedCaption;
    std::vector<std::string> m_queued; ///< at most kShownTexts
    size_t m_queuedCount = 0;
};

} // namespace pb
