#pragma once

#include "prompts/ScriptedPrompter.h"

#include <functional>
#include <string>
#include <utility>

namespace pb::test {

/// The scripted prompter with work to run while a message box is up: a real modal box lets the
/// GUI thread serve other pages meanwhile, and this is where a test puts that work. GUI thread.
class TServingPrompter : public ScriptedPrompter {
public:
    /// Runs work once, at the next message box whose text contains textPart, before the box is
    /// answered.
    void WhileShown(std::string textPart, std::function<void()> work)
    {
        m_textPart = std::move(textPart);
        m_work = std::move(work);
    }

    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override
    {
        if (m_work && text.find(m_textPart) != std::string::npos) {
            const std::function<void()> work = std::move(m_work);
            m_work = nullptr;
            work();
        }
        return ScriptedPrompter::MessageDialog(caption, text, kind, buttons);
    }

private:
    std::string m_textPart;
    std::function<void()> m_work;
};

} // namespace pb::test
