/*
 * Answers questions from two queues, one for message boxes and one for sites, and keeps a list of
 * the questions in the order asked. A question is recorded before its answer is chosen, and a
 * queued answer is used up once given. The queues and the list share one mutex, so questions from
 * several threads are handled one after another.
 */
#include "core/ScriptedPrompter.h"

namespace pb {

ModalResult ResultOfButton(DialogButton button)
{
    switch (button) {
    case DialogButton::Yes: return mrYes;
    case DialogButton::No: return mrNo;
    case DialogButton::OK: return mrOk;
    case DialogButton::Cancel: return mrCancel;
    case DialogButton::Abort: return mrAbort;
    case DialogButton::Retry: return mrRetry;
    case DialogButton::Ignore: return mrIgnore;
    case DialogButton::All: return mrAll;
    case DialogButton::NoToAll: return mrNoToAll;
    case DialogButton::YesToAll: return mrYesToAll;
    case DialogButton::Help: return mrNone;
    case DialogButton::Close: return mrClose;
    }
    // Reached for a value that no case names.
    return mrNone;
}

ModalResult ScriptedPrompter::MessageDialog(const std::string& caption, const std::string& text, DialogKind kind,
                                            DialogButtons buttons)
{
    std::lock_guard guard(m_lock);
    m_asked.push_back({"message", caption, text, kind});
    if (!m_buttons.empty()) {
        const ModalResult r = m_buttons.front();
        m_buttons.pop_front();
        return r;
    }
    // With nothing queued, the lowest button value in the set wins: bit b stands for the button of
    // value b. The loop ends at Close, so a button numbered after it would not be found.
    for (int b = 0; b <= static_cast<int>(DialogButton::Close); ++b)
        if (buttons & (1u << b))
            return ResultOfButton(static_cast<DialogButton>(b));
    return mrNone;
}

SiteAnswer ScriptedPrompter::AskSite(const std::string& site, bool canRemember)
{
    std::lock_guard guard(m_lock);
    m_asked.push_back({"site", "", site, DialogKind::Confirmation});
    SiteAnswer answer;
    if (!m_siteAnswers.empty()) {
        answer = m_siteAnswers.front();
        m_siteAnswers.pop_front();
    }
    // Overrides the script as well: an answer is not remembered where the question does not offer
    // that.
    if (!canRemember)
        answer.remember = false;
    return answer;
}

void ScriptedPrompter::QueueButton(ModalResult result)
{
    std::lock_guard guard(m_lock);
    m_buttons.push_back(result);
}

void ScriptedPrompter::QueueSiteAnswer(SiteAnswer answer)
{
    std::lock_guard guard(m_lock);
    m_siteAnswers.push_back(answer);
}

std::vector<ScriptedPrompter::Asked> ScriptedPrompter::AskedSoFar() const
{
    std::lock_guard guard(m_lock);
    // The copy is made under the lock, so later questions do not change the caller's list.
    return m_asked;
}

} // namespace pb
