#include "prompts/ScriptedPrompter.h"

#include "core/Json.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pb {

ModalResult ResultOfButton(DialogButton button)
{
    switch (button) {
    case DialogButton::Yes:
        return mrYes;
    case DialogButton::No:
        return mrNo;
    case DialogButton::OK:
        return mrOk;
    case DialogButton::Cancel:
        return mrCancel;
    case DialogButton::Abort:
        return mrAbort;
    case DialogButton::Retry:
        return mrRetry;
    case DialogButton::Ignore:
        return mrIgnore;
    case DialogButton::All:
        return mrAll;
    case DialogButton::NoToAll:
        return mrNoToAll;
    case DialogButton::YesToAll:
        return mrYesToAll;
    case DialogButton::Help:
        return mrNone;
    case DialogButton::Close:
        return mrClose;
    }
    return mrNone;
}

std::unique_ptr<ScriptedPrompter> ScriptedPrompter::FromFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Cannot read the prompter script " + path);
    std::stringstream text;
    text << in.rdbuf();
    const Json script = ParseJson(text.str());
    auto prompter = std::make_unique<ScriptedPrompter>();
    for (const auto& b : script.value("buttons", Json::array()))
        prompter->m_buttons.push_back(static_cast<ModalResult>(b.get<int>()));
    for (const auto& a : script.value("sites", Json::array()))
        prompter->m_siteAnswers.push_back({ a.value("allowed", false), a.value("remember", false) });
    for (const auto& c : script.value("print_dialog", Json::array()))
        prompter->m_printerChoices.push_back(
            c.is_string() ? std::optional<std::string>(c.get<std::string>()) : std::nullopt);
    prompter->m_recordPath = script.value("record", path + ".asked");
    prompter->m_boxTime = std::chrono::milliseconds(script.value("box_ms", 0));
    return prompter;
}

namespace {

void Record(const std::string& path, const ScriptedPrompter::Asked& asked)
{
    if (path.empty())
        return;
    Json line;
    line["what"] = asked.what;
    line["caption"] = asked.caption;
    line["text"] = asked.text;
    line["kind"] = static_cast<int>(asked.kind);
    if (asked.what == "message")
        line["open"] = asked.open;
    std::ofstream(path, std::ios::app) << DumpJson(line) << "\n";
}

} // namespace

ModalResult ScriptedPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    const OpenBox open(*this); // closes after the lock is released
    std::lock_guard guard(m_lock);
    m_asked.push_back({ "message", caption, text, kind, m_openBoxes.load() });
    Record(m_recordPath, m_asked.back());
    if (!m_buttons.empty()) {
        const ModalResult r = m_buttons.front();
        m_buttons.pop_front();
        return r;
    }
    for (int b = 0; b <= static_cast<int>(DialogButton::Close); ++b)
        if (buttons & (1u << b))
            return ResultOfButton(static_cast<DialogButton>(b));
    return mrNone;
}

SiteAnswer ScriptedPrompter::AskSite(const std::string& site, bool canRemember)
{
    std::lock_guard guard(m_lock);
    m_asked.push_back({ "site", "", site, DialogKind::Confirmation });
    Record(m_recordPath, m_asked.back());
    SiteAnswer answer;
    if (!m_siteAnswers.empty()) {
        answer = m_siteAnswers.front();
        m_siteAnswers.pop_front();
    }
    if (!canRemember)
        answer.remember = false;
    return answer;
}

std::optional<std::string> ScriptedPrompter::ChoosePrinter(const std::vector<std::string>&, const std::string& current)
{
    std::lock_guard guard(m_lock);
    m_asked.push_back({ "print_dialog", "", current, DialogKind::Custom });
    Record(m_recordPath, m_asked.back());
    if (m_printerChoices.empty())
        return std::nullopt;
    std::optional<std::string> choice = m_printerChoices.front();
    m_printerChoices.pop_front();
    return choice;
}

void ScriptedPrompter::QueuePrinterChoice(std::optional<std::string> choice)
{
    std::lock_guard guard(m_lock);
    m_printerChoices.push_back(std::move(choice));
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

void ScriptedPrompter::SetBoxWait(std::function<void(std::chrono::milliseconds)> wait)
{
    m_boxWait = std::move(wait);
}

ScriptedPrompter::OpenBox::OpenBox(ScriptedPrompter& prompter)
    : m_prompter(prompter)
{
    ++m_prompter.m_openBoxes;
}

ScriptedPrompter::OpenBox::~OpenBox()
{
    if (m_prompter.m_boxWait && m_prompter.m_boxTime.count() > 0)
        m_prompter.m_boxWait(m_prompter.m_boxTime);
    --m_prompter.m_openBoxes;
}

std::vector<ScriptedPrompter::Asked> ScriptedPrompter::AskedSoFar() const
{
    std::lock_guard guard(m_lock);
    return m_asked;
}

} // namespace pb
