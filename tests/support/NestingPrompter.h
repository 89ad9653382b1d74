#pragma once

#include "prompts/ScriptedPrompter.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pb::test {

/// The scripted prompter with steps of the test's own that run inside message boxes and print
/// dialogs, on the GUI thread, before the answer: what may happen while a real modal loop is open
/// (the page closes its connection, other pages' work runs). The question is recorded after the
/// steps.
class TNestingPrompter : public ScriptedPrompter {
public:
    /// Runs inside each box ("message") and print dialog ("print_dialog"); empty: nothing.
    std::function<void(const std::string& what)> whileOpen;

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
        if (whileOpen)
            whileOpen("message");
        if (m_work && text.find(m_textPart) != std::string::npos) {
            const std::function<void()> work = std::move(m_work);
            m_work = nullptr;
            work();
        }
        return ScriptedPrompter::MessageDialog(caption, text, kind, buttons);
    }
    std::optional<TPrintDialogChoice> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override
    {
        if (whileOpen)
            whileOpen("print_dialog");
        return ScriptedPrompter::ChoosePrinter(printers, current);
    }

private:
    std::string m_textPart;
    std::function<void()> m_work;
};

} // namespace pb::test
