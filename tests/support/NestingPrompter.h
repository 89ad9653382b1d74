#pragma once

#include "prompts/ScriptedPrompter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pb::test {

/// The scripted prompter with a step of the test's own that runs inside every message box and
/// print dialog, on the GUI thread, before the answer: what may happen while a modal loop is open
/// (the page closes its connection, queued work runs). The question is recorded after the step.
class TNestingPrompter : public ScriptedPrompter {
public:
    /// Runs inside each box ("message") and print dialog ("print_dialog"); empty: nothing.
    std::function<void(const std::string& what)> whileOpen;

    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override
    {
        if (whileOpen)
            whileOpen("message");
        return ScriptedPrompter::MessageDialog(caption, text, kind, buttons);
    }
    std::optional<std::string> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override
    {
        if (whileOpen)
            whileOpen("print_dialog");
        return ScriptedPrompter::ChoosePrinter(printers, current);
    }
};

} // namespace pb::test
