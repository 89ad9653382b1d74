#include "prompts/ScriptedPrompter.h"

#include "core/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace pb;

TEST(ScriptedPrompter, AnswersFromAScriptFileAndRecordsEveryQuestion)
{
    char tmpl[] = "/tmp/pb-prompt-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string script = dir + "/script.json";
    std::ofstream(script) << R"({"buttons":[7],"sites":[{"allowed":true,"remember":true}]})";
    auto prompter = ScriptedPrompter::FromFile(script);

    EXPECT_EQ(
        prompter->MessageDialog("Cap", "first", DialogKind::Confirmation, DialogButton::Yes | DialogButton::No), mrNo);
    EXPECT_EQ(prompter->MessageDialog("Cap", "second", DialogKind::Error, ButtonSet(DialogButton::OK)), mrOk)
        << "without a queued answer the box's first button";
    const SiteAnswer allowed = prompter->AskSite("a.example.com:8443", true);
    EXPECT_TRUE(allowed.allowed);
    EXPECT_TRUE(allowed.remember);
    const SiteAnswer fallback = prompter->AskSite("", false);
    EXPECT_FALSE(fallback.allowed);
    EXPECT_FALSE(fallback.remember);

    std::ifstream record(script + ".asked");
    std::vector<Json> lines;
    for (std::string line; std::getline(record, line);)
        lines.push_back(ParseJson(line));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["text"], "first");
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
    std::ofstream(script) << R"({"print_dialog":["RAW1",null]})";
    auto prompter = ScriptedPrompter::FromFile(script);
    const std::vector<std::string> printers { "RAW1", "PPD1" };

    EXPECT_EQ(prompter->ChoosePrinter(printers, "PPD1"), std::optional<std::string>("RAW1"));
    EXPECT_EQ(prompter->ChoosePrinter(printers, "RAW1"), std::nullopt) << "null in the script cancels";
    EXPECT_EQ(prompter->ChoosePrinter(printers, "RAW1"), std::nullopt) << "nothing queued cancels";

    std::ifstream record(script + ".asked");
    std::string line;
    ASSERT_TRUE(std::getline(record, line));
    const Json first = ParseJson(line);
    EXPECT_EQ(first["what"], "print_dialog");
    EXPECT_EQ(first["text"], "PPD1");
    std::filesystem::remove_all(dir);
}

TEST(ScriptedPrompter, BoxesStayOpenForTheScriptsTimeAndRecordHowManyAreOpen)
{
    char tmpl[] = "/tmp/pb-prompt-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string script = dir + "/script.json";
    std::ofstream(script) << R"({"box_ms":250})";
    auto prompter = ScriptedPrompter::FromFile(script);
    std::vector<std::chrono::milliseconds> waits;
    // The wait of the outer box runs what the program's loop would: here, a second box.
    prompter->SetBoxWait([&](std::chrono::milliseconds time) {
        waits.push_back(time);
        if (waits.size() == 1)
            prompter->MessageDialog("Cap", "inner", DialogKind::Error, ButtonSet(DialogButton::OK));
    });
    prompter->MessageDialog("Cap", "outer", DialogKind::Error, ButtonSet(DialogButton::OK));
    prompter->MessageDialog("Cap", "after", DialogKind::Error, ButtonSet(DialogButton::OK));

    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
    std::ifstream record(script + ".asked");
    std::vector<int> open;
    for (std::string line; std::getline(record, line);)
        open.push_back(ParseJson(line)["open"].get<int>());
    EXPECT_EQ(open, (std::vector<int> { 1, 2, 1 }));
    std::filesystem::remove_all(dir);
}
