#include "prompts/HeadlessPrompter.h"

#include "platform/EventLog.h"

#include <bit>
#include <cstdio>

namespace pb {

namespace {

const char* ResultName(ModalResult result)
{
    switch (result) {
    case mrOk:
        return "OK";
    case mrCancel:
        return "Cancel";
    case mrAbort:
        return "Abort";
    case mrRetry:
        return "Retry";
    case mrIgnore:
        return "Ignore";
    case mrYes:
        return "Yes";
    case mrNo:
        return "No";
    case mrAll:
        return "All";
    case mrNoToAll:
        return "No to all";
    case mrYesToAll:
        return "Yes to all";
    case mrClose:
        return "Close";
    case mrNone:
        break;
    }
    return "no button";
}

const char* BoxName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Warning:
        return "warning box";
    case DialogKind::Error:
        return "error box";
    case DialogKind::Information:
        return "information box";
    case DialogKind::Confirmation:
        return "question";
    case DialogKind::Custom:
        break;
    }
    return "message box";
}

} // namespace

HeadlessPrompter::HeadlessPrompter(EventLog* log)
    : m_log(log)
{
}

void HeadlessPrompter::SetEventLog(EventLog* log)
{
    m_log.store(log);
}

void HeadlessPrompter::Record(bool error, const std::string& message)
{
    const std::string record = kNobodyCanAnswer + message;
    if (EventLog* log = m_log.load())
        log->Write(error ? EventType::Error : EventType::Warning, record);
    else
        std::fprintf(stderr, "%s\n", record.c_str());
}

ModalResult HeadlessPrompter::UnansweredResult(DialogButtons buttons)
{
    const auto offered = [buttons](DialogButton b) { return (buttons & ButtonSet(b)) != 0; };
    if (buttons == 0)
        return mrOk;
    if (std::has_single_bit(buttons))
        return ResultOfButton(static_cast<DialogButton>(std::countr_zero(buttons)));
    for (const DialogButton refusal :
        { DialogButton::Cancel, DialogButton::No, DialogButton::NoToAll, DialogButton::Abort, DialogButton::Close })
        if (offered(refusal))
            return ResultOfButton(refusal);
    if (offered(DialogButton::OK))
        return mrOk;
    return ResultOfButton(static_cast<DialogButton>(std::countr_zero(buttons)));
}

ModalResult HeadlessPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    const ModalResult result = UnansweredResult(buttons);
    Record(kind == DialogKind::Error,
        std::string(BoxName(kind)) + " not shown, answered " + ResultName(result) + ". " + caption + ": " + text);
    return result;
}

SiteAnswer HeadlessPrompter::AskSite(const std::string& site, bool)
{
    Record(false, "site question not shown, answered Block without remembering it. Site: " + site);
    return { false, false };
}

void HeadlessPrompter::ManualDuplexPrompt(const std::string& caption, const std::string& text)
{
    Record(false,
        "manual-duplex prompt not shown; nobody could turn the paper over, the second side prints at once. " + caption
            + ": " + text);
}

std::optional<TPrintDialogChoice> HeadlessPrompter::ChoosePrinter(
    const std::vector<std::string>&, const std::string& current)
{
    Record(false, "print dialog not shown, answered Cancel. Preselected printer: " + current);
    return std::nullopt;
}

} // namespace pb
