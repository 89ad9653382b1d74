/*
 * Answers the program's questions from queues instead of a person. FromFile, or the Queue methods,
 * fill one queue per kind of question; each question passes through Take, which records it and
 * pops its answer under m_lock. The asking method then waits outside that lock, for the signal
 * file and, for message boxes, for the box time as well, and returns the answer it already holds.
 * Because the waits may run a nested loop in which further questions arrive, m_lock must be free
 * during them.
 */
#include "prompts/ScriptedPrompter.h"

#include "core/Json.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace pb {

namespace {

/// A "print_dialog" entry of a script: a printer name, null (cancel), or an object with "printer"
/// and the settings chosen. Throws std::runtime_error for anything else.
std::optional<TPrintDialogChoice> PrintDialogAnswer(const Json& entry)
{
    // A null entry is a deliberate cancel: it takes its place in the queue, so ["RAW1", null]
    // answers the first dialog with RAW1 and cancels the second.
    if (entry.is_null())
        return std::nullopt;
    if (entry.is_string())
        return TPrintDialogChoice { .Printer = entry.get<std::string>() };
    const auto invalid = [] {
        return std::runtime_error("A print_dialog answer is a printer name, null or an object with \"printer\" "
                                  "and settings of their types");
    };
    if (!entry.is_object() || !entry.contains("printer") || !entry["printer"].is_string())
        throw invalid();
    TPrintDialogChoice choice { .Printer = entry["printer"].get<std::string>() };
    // Each setting is optional; one of another type is a mistake in the script.
    const auto read = [&](const char* key, bool (Json::*ofType)() const noexcept, auto& to) {
        const auto it = entry.find(key);
        if (it == entry.end())
            return;
        // A key that is present must have the right type, so an explicit null or a 2.0 for
        // "copies" throws, while an absent key leaves the setting unset.
        if (!((*it).*ofType)())
            throw invalid();
        // The target's optional decides the type to read: int32_t for Copies, bool for Collate,
        // std::string for Paper.
        to = it->template get<typename std::remove_reference_t<decltype(to)>::value_type>();
    };
    read("copies", &Json::is_number_integer, choice.Copies);
    read("collate", &Json::is_boolean, choice.Collate);
    read("duplex", &Json::is_number_integer, choice.Duplex);
    read("paper", &Json::is_string, choice.Paper);
    read("orientation", &Json::is_number_integer, choice.Orientation);
    read("tray", &Json::is_string, choice.Tray);
    return choice;
}

} // namespace

std::unique_ptr<ScriptedPrompter> ScriptedPrompter::FromFile(const std::string& path)
{
    // The fields are filled without m_lock, since no other thread can know the new prompter before
    // it is returned.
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
        prompter->m_printerChoices.push_back(PrintDialogAnswer(c));
    // For a script /tmp/a.json the default is /tmp/a.json.asked. An explicit empty "record" turns
    // the file off, because Record skips an empty path; a prompter built without a script writes
    // none for the same reason.
    prompter->m_recordPath = script.value("record", path + ".asked");
    prompter->m_holdUntil = script.value("hold_until", "");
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
    // The temporary stream closes at the end of this statement, so the line is in the file while
    // its box is still held open and a test can wait for it.
    std::ofstream(path, std::ios::app) << DumpJson(line) << "\n";
}

} // namespace

// Recording and taking share one lock, so the order of m_asked, the lines of the file and the
// answers handed out agree even when several threads ask. The answer is taken before any waiting:
// a question asked inside the nested loop gets the next answer, not this one's.
template <class T> std::optional<T> ScriptedPrompter::Take(Asked asked, std::deque<T>& queue)
{
    std::lock_guard guard(m_lock);
    m_asked.push_back(std::move(asked));
    Record(m_recordPath, m_asked.back());
    if (queue.empty())
        return std::nullopt;
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

ModalResult ScriptedPrompter::MessageDialog(
    const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
{
    // Counted before Take so that the record includes this box: a box asked for inside the nested
    // loop of another records open as 2.
    ++m_openBoxes;
    std::optional<ModalResult> result = Take({ "message", caption, text, kind, m_openBoxes.load() }, m_buttons);
    // Without a queued answer, the box's first button.
    for (int b = 0; !result && b <= static_cast<int>(DialogButton::Close); ++b)
        if (buttons & (1u << b))
            result = ResultOfButton(static_cast<DialogButton>(b));
    WaitWhileHeld();
    StayOpen();
    --m_openBoxes;
    return result.value_or(mrNone);
}

SiteAnswer ScriptedPrompter::AskSite(const std::string& site, bool canRemember)
{
    // An empty queue gives a default SiteAnswer, which blocks the site.
    SiteAnswer answer = Take({ "site", "", site, DialogKind::Confirmation }, m_siteAnswers).value_or(SiteAnswer {});
    if (!canRemember)
        answer.remember = false;
    WaitWhileHeld();
    return answer;
}

std::optional<TPrintDialogChoice> ScriptedPrompter::ChoosePrinter(
    const std::vector<std::string>&, const std::string& current)
{
    // Take returns an optional around the queue's own optional; value_or folds them, so an empty
    // queue and a queued cancel both come out as no choice.
    std::optional<TPrintDialogChoice> choice
        = Take({ "print_dialog", "", current, DialogKind::Custom }, m_printerChoices).value_or(std::nullopt);
    WaitWhileHeld();
    return choice;
}

void ScriptedPrompter::HoldUntil(std::string signalFile)
{
    std::lock_guard guard(m_lock);
    m_holdUntil = std::move(signalFile);
}

void ScriptedPrompter::SetNestedLoop(NestedLoop loop)
{
    std::lock_guard guard(m_lock);
    m_nestedLoop = std::move(loop);
}

void ScriptedPrompter::WaitWhileHeld()
{
    std::string signalFile;
    NestedLoop loop;
    {
        // Copies are taken so the lock can go before the wait: a question from the nested loop
        // locks m_lock again, which would deadlock on a std::mutex. A later HoldUntil therefore
        // does not change a wait already begun.
        std::lock_guard guard(m_lock);
        signalFile = m_holdUntil;
        loop = m_nestedLoop;
    }
    if (signalFile.empty())
        return;
    const auto released = [&] {
        // The error_code form does not throw on a file system error; it reports false and the wait
        // goes on.
        std::error_code error;
        return std::filesystem::exists(signalFile, error);
    };
    if (loop) {
        loop(released);
        return;
    }
    while (!released())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ScriptedPrompter::StayOpen()
{
    std::chrono::milliseconds time {};
    NestedLoop loop;
    {
        std::lock_guard guard(m_lock);
        time = m_boxTime;
        loop = m_nestedLoop;
    }
    if (time.count() <= 0)
        return;
    // The box time starts after any hold has ended. A steady clock keeps it unaffected by changes
    // of the system time.
    const auto until = std::chrono::steady_clock::now() + time;
    if (loop)
        loop([until] { return std::chrono::steady_clock::now() >= until; });
    else
        std::this_thread::sleep_until(until);
}

void ScriptedPrompter::QueuePrinterChoice(std::optional<std::string> choice)
{
    std::lock_guard guard(m_lock);
    // An empty optional is pushed as an element of its own, meaning cancel.
    m_printerChoices.push_back(
        choice ? std::optional<TPrintDialogChoice>(TPrintDialogChoice { .Printer = *choice }) : std::nullopt);
}

void ScriptedPrompter::QueuePrinterChoice(TPrintDialogChoice choice)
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

std::vector<ScriptedPrompter::Asked> ScriptedPrompter::AskedSoFar() const
{
    std::lock_guard guard(m_lock);
    // Returns a copy, which the caller can go through while further questions are recorded.
    return m_asked;
}

} // namespace pb
