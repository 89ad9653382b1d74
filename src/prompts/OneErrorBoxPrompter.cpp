#include "prompts/OneErrorBoxPrompter.h"

#include "core/GuiExecutor.h"

#include <utility>

namespace pb {

namespace {

bool IsErrorBox(DialogKind kind, DialogButtons buttons)
{
    return kind == DialogKind::Error && (buttons & ~ButtonSet(DialogButton::OK)) == 0;
}

} // namespace

OneErrorBoxPrompter::OneErrorBoxPrompter(Prompter& inner, GuiExecutor& gui)
    : m_inner(inner)
    , m_gui(gui)
{
}

ModalResult OneErrorBoxPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    if (!IsErrorBox(kind, buttons))
        return m_inner.MessageDialog(caption, text, kind, buttons);
    if (m_open) {
        if (m_queuedCount == 0)
            m_queuedCaption = caption;
        if (m_queued.size() < kShownTexts)
            m_queued.push_back(text);
        ++m_queuedCount;
        return mrOk;
    }
    m_open = true;
    return Show(caption, text);
}

ModalResult OneErrorBoxPrompter::Show(const std::string& caption, const std::string& text)
{
    // What queued while the box was open comes after it, from a task of its own: this caller
    // goes on now.
    const auto next = [this] {
        m_open = m_queuedCount > 0;
        if (m_open)
            m_gui.Post([this] { ShowQueued(); });
    };
    ModalResult result = mrNone;
    try {
        result = m_inner.MessageDialog(caption, text, DialogKind::Error, ButtonSet(DialogButton::OK));
    } catch (...) {
        next();
        throw;
    }
    next();
    return result;
}

void OneErrorBoxPrompter::ShowQueued()
{
    const std::string caption = std::exchange(m_queuedCaption, {});
    const std::vector<std::string> texts = std::exchange(m_queued, {});
    const size_t count = std::exchange(m_queuedCount, 0);
    std::string text;
    if (count == 1) {
        text = texts.front();
    } else {
        text = std::to_string(count) + " errors:";
        for (const std::string& t : texts)
            text += "\n\n" + t;
        if (count > texts.size())
            text += "\n\n... and " + std::to_string(count - texts.size()) + " more.";
    }
    Show(caption, text);
}

SiteAnswer OneErrorBoxPrompter::AskSite(const std::string& site, bool canRemember)
{
    return m_inner.AskSite(site, canRemember);
}

void OneErrorBoxPrompter::ManualDuplexPrompt(const std::string& caption, const std::string& text)
{
    m_inner.ManualDuplexPrompt(caption, text);
}

} // namespace pb
