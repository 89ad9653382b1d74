#pragma once

#include "prompts/Prompter.h"

namespace pb {

/// Real dialogs: QMessageBox for message boxes, TWhiteListAskForm for site questions. GUI thread.
class QtPrompter : public Prompter {
public:
    ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons) override;
    SiteAnswer AskSite(const std::string& site, bool canRemember) override;
};

} // namespace pb
