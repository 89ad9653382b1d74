/*
 * A JSON script stands in for the user: FromFile loads it, each question takes the next answer of
 * its kind, and a fallback serves once those run out. Every question is also written as a JSON
 * line to a file beside the script, named with ".asked" added, which the tests read back. The
 * script can keep questions open as well, for a set time or until a signal file exists. Meanwhile
 * the prompter runs the loop given to SetNestedLoop, so other work and further questions can come
 * in before the first is answered.
 */
#include "prompts/ScriptedPrompter.h"

#include "TempFolder.h"
#include "TestGuiExecutor.h"
#include "core/Json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace pb;

TEST(ScriptedPrompter, AnswersFromAScriptFileAndRecordsEveryQuestion)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pb-prompt-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string script = dir + "/script.json";
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before FromFile reads it.
    std::ofstream(script) << R"({"buttons":[7],"sites":[{"allowed":true,"remember":true}]})";
    auto prompter = ScriptedPrompter::FromFile(script);

    // The queued 7 comes back as mrNo. It is used up by this call, which leaves the next box to
    // the fallback.
    EXPECT_EQ(
        prompter->MessageDialog("Cap", "first", DialogKind::Confirmation, DialogButton::Yes | DialogButton::No), mrNo);
    EXPECT_EQ(prompter->MessageDialog("Cap", "second", DialogKind::Error, ButtonSet(DialogButton::OK)), mrOk)
        << "without a queued answer the box's first button";
    const SiteAnswer allowed = prompter->AskSite("a.example.com:8443", true);
    EXPECT_TRUE(allowed.allowed);
    EXPECT_TRUE(allowed.remember);
    // With no site answer left, the fallback is to block and not to remember it.
    const SiteAnswer fallback = prompter->AskSite("", false);
    EXPECT_FALSE(fallback.allowed);
    EXPECT_FALSE(fallback.remember);

    // The prompter is still alive here, so the lines must reach the file as questions are asked
    // and not when it is destroyed.
    std::ifstream record(script + ".asked");
    std::vector<Json> lines;
    for (std::string line; std::getline(record, line);)
        lines.push_back(ParseJson(line));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["text"], "first");
    // The kind is stored as the number of the enum value, so renumbering DialogKind changes the
    // recorded file.
    EXPECT_EQ(lines[1]["kind"], static_cast<int>(DialogKind::Error));
    EXPECT_EQ(lines[2]["what"], "site");
    EXPECT_EQ(lines[2]["text"], "a.example.com:8443");
    std::filesystem::remove_all(dir);
}

TEST(ScriptedPrompter, UnreadableScriptIsAnError)
{
    EXPECT_THROW(ScriptedPrompter::FromFile("/nonexistent/script.json"), std::runtime_error);
}

TEST(ScriptedPrompter, PrintDialogChoicesComeFromTheScriptThenCancel)
{
    char tmpl[] = "/tmp/pb-prompt-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string script = dir + "/script.json";
    // An answer may be a printer name, null for Cancel, or an object with a printer and optional
    // settings. They are used in the order they are written.
    std::ofstream(script) << R"({"print_dialog":["RAW1",null,{"printer":"PPD1","copies":2,"collate":true,"duplex":3,
        "paper":"A4","orientation":1,"tray":"manual"},{"printer":"RAW1","duplex":1}]})";
    auto prompter = ScriptedPrompter::FromFile(script);
    const std::vector<std::string> printers { "RAW1", "PPD1" };

    // The comparisons below cover the whole struct, so members not named here must be unset in the
    // result too.
    const TPrintDialogChoice raw1 { .Printer = "RAW1" };
    const TPrintDialogChoice settings {
        .Printer = "PPD1", .Copies = 2, .Collate = true, .Duplex = 3, .Paper = "A4", .Orientation = 1, .Tray = "manual"
    };
    const TPrintDialogChoice some { .Printer = "RAW1", .Duplex = 1 };
    EXPECT_EQ(prompter->ChoosePrinter(printers, "PPD1"), raw1) << "a name alone chooses no setting";
    EXPECT_EQ(prompter->ChoosePrinter(printers, "RAW1"), std::nullopt) << "null in the script cancels";
    EXPECT_EQ(prompter->ChoosePrinter(printers, "RAW1"), settings);
    EXPECT_EQ(prompter->ChoosePrinter(printers, "PPD1"), some) << "settings left out stay unset";
    EXPECT_EQ(prompter->ChoosePrinter(printers, "RAW1"), std::nullopt) << "nothing queued cancels";

    std::ifstream record(script + ".asked");
    std::string line;
    ASSERT_TRUE(std::getline(record, line));
    const Json first = ParseJson(line);
    EXPECT_EQ(first["what"], "print_dialog");
    // What is recorded is the printer passed with the question, PPD1, and not RAW1, which the
    // script chose.
    EXPECT_EQ(first["text"], "PPD1");
    std::filesystem::remove_all(dir);
}

// Wrong types and an object without a printer are refused when the script is loaded, so a bad
// script fails at once and not at the dialog that would use the answer.
TEST(ScriptedPrompter, PrintDialogAnswersOfOtherShapesAreScriptErrors)
{
    char tmpl[] = "/tmp/pb-prompt-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string script = dir + "/script.json";
    for (const char* answer : { "5", R"({"copies":2})", R"({"printer":7})", R"({"printer":"P","copies":"2"})",
             R"({"printer":"P","collate":1})", R"({"printer":"P","paper":4})" }) {
        std::ofstream(script, std::ios::trunc) << R"({"print_dialog":[)" << answer << "]}";
        EXPECT_THROW(ScriptedPrompter::FromFile(script), std::runtime_error) << answer;
    }
    std::filesystem::remove_all(dir);
}

// A held question is recorded at once and answered once the signal file exists; meanwhile the
// GUI thread goes on serving, and a question asked inside that loop is held as well.
TEST(ScriptedPrompter, HeldAnswersWaitForTheSignalFileWhileTheGuiThreadServes)
{
    pb::test::TempFolder folder;
    const std::string script = folder.Path() + "/script.json";
    const std::string signal = folder.Path() + "/release";
    // The signal file doesn't exist yet. Its path goes into the script, and the test creates it
    // further down to let the answers go.
    std::ofstream(script) << R"({"sites":[{"allowed":true}],"hold_until":")" + signal + R"("})";
    auto prompter = ScriptedPrompter::FromFile(script);
    pb::test::TestGuiExecutor gui;
    prompter->SetNestedLoop([&](const std::function<bool()>& done) { gui.RunNestedLoop(done); });

    // Set on the GUI thread and polled from the test's thread, hence atomic. The answer itself is
    // a plain struct, so it is read only after this flag has been seen and the executor drained.
    std::atomic<bool> answered { false };
    SiteAnswer answer;
    gui.Post([&] {
        answer = prompter->AskSite("held.example", true);
        answered = true;
    });
    // Polls up to 500 times at 2 ms, so about a second at least before giving up, and returns what
    // the last check says.
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    // The question is on record although its answer is still held, so the count tells that the GUI
    // thread has reached it.
    ASSERT_TRUE(waitFor([&] { return prompter->AskedSoFar().size() == 1; }));
    // Other work reaches the GUI thread while the question waits.
    bool served = false;
    gui.Invoke([&] { served = true; });
    EXPECT_TRUE(served);
    std::atomic<bool> boxAnswered { false };
    // This task runs inside the loop of the held site question, so two questions are waiting on
    // the same thread, one within the other.
    gui.Post([&] {
        prompter->MessageDialog("Cap", "inner", DialogKind::Error, ButtonSet(DialogButton::OK));
        boxAnswered = true;
    });
    ASSERT_TRUE(waitFor([&] { return prompter->AskedSoFar().size() == 2; }));
    // Gives an answer that wrongly came early the time to show itself before the two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(boxAnswered);

    std::ofstream(signal).put('\n');
    // The box was asked inside the site question's loop, so it has to return before the site
    // question can.
    EXPECT_TRUE(waitFor([&] { return answered && boxAnswered; }));
    gui.Drain();
    EXPECT_TRUE(answer.allowed);
}

TEST(ScriptedPrompter, BoxesStayOpenForTheScriptsTimeAndRecordHowManyAreOpen)
{
    pb::test::TempFolder folder;
    const std::string script = folder.Path() + "/script.json";
    std::ofstream(script) << R"({"box_ms":50})";
    auto prompter = ScriptedPrompter::FromFile(script);
    // The loop of the outer box runs what the program's loop would: here, a second box.
    int loops = 0;
    prompter->SetNestedLoop([&](const std::function<bool()>& done) {
        // Only the first loop opens another box. That box calls this function again with loops at
        // 2 and goes straight to waiting, so the nesting stops there.
        if (++loops == 1)
            prompter->MessageDialog("Cap", "inner", DialogKind::Error, ButtonSet(DialogButton::OK));
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto started = std::chrono::steady_clock::now();
    prompter->MessageDialog("Cap", "outer", DialogKind::Error, ButtonSet(DialogButton::OK));
    // Only the lower bound is checked, as a slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    prompter->MessageDialog("Cap", "after", DialogKind::Error, ButtonSet(DialogButton::OK));

    // One loop each for the outer, inner and later boxes.
    EXPECT_EQ(loops, 3);
    std::ifstream record(script + ".asked");
    std::vector<int> open;
    for (std::string line; std::getline(record, line);)
        open.push_back(ParseJson(line)["open"].get<int>());
    // Lines follow the order of asking, so the outer box comes first with 1 and the inner one next
    // with 2. The last box is back at 1, which shows that closed boxes are taken off the count.
    EXPECT_EQ(open, (std::vector<int> { 1, 2, 1 }));
}
