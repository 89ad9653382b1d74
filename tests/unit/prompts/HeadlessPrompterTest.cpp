/*
 * Questions put to the prompter are answered without showing anything, and these tests pin both
 * results: the value returned to the caller and the single event-log record that tells what was
 * asked and answered. A table of calls runs against one prompter and one log, each call checking
 * its own answer before the loop checks the record. The choice of button is also tested by itself
 * through a static method, without a log. The log is held by pointer and may be set after the
 * prompter has been in use.
 */
#include "prompts/HeadlessPrompter.h"

#include "platform/fake/FakeEventLog.h"

#include <gmock/gmock.h>

#include <functional>

using namespace pb;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

TEST(HeadlessPrompter, EveryKindOfQuestionGetsItsAnswerAndOneRecordOfWhatWasAskedAndAnswered)
{
    FakeEventLog log;
    HeadlessPrompter prompter(&log);
    // ask makes the call and checks the answer. type and said describe the record that the call
    // must leave, with said listing parts of the message so that the wording between them stays
    // free.
    struct Case {
        const char* name;
        std::function<void()> ask;
        EventType type;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        { "error box",
            [&] {
                EXPECT_EQ(prompter.MessageDialog("Product", "Printer \"X\" doesn't exist.", DialogKind::Error,
                              ButtonSet(DialogButton::OK)),
                    mrOk);
            },
            EventType::Error, { "error box not shown, answered OK", "Product: Printer \"X\" doesn't exist." } },
        { "question of a page",
            [&] {
                EXPECT_EQ(prompter.MessageDialog("Product", "Replace the file?", DialogKind::Confirmation,
                              DialogButton::Yes | DialogButton::No),
                    mrNo);
            },
            EventType::Warning, { "question not shown, answered No", "Replace the file?" } },
        { "site question",
            [&] {
                const SiteAnswer answer = prompter.AskSite("new.example:8443", true);
                EXPECT_FALSE(answer.allowed);
                EXPECT_FALSE(answer.remember);
            },
            EventType::Warning,
            { "site question not shown, answered Block without remembering it", "new.example:8443" } },
        { "manual-duplex prompt", [&] { prompter.ManualDuplexPrompt("Product", "Turn the sheets over"); },
            EventType::Warning,
            { "nobody could turn the paper over, the second side prints at once", "Turn the sheets over" } },
        { "print dialog",
            [&] {
                // PPD1 is passed along with the list, yet it isn't taken as the choice: the result
                // is empty, as after Cancel.
                EXPECT_EQ(prompter.ChoosePrinter({ "RAW1", "PPD1" }, "PPD1"), std::nullopt);
            },
            EventType::Warning, { "print dialog not shown, answered Cancel", "PPD1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases and keeps growing, so each one is measured against the
        // count before it. The assertion also keeps back() from being called on an empty list.
        const size_t before = log.Records().size();
        c.ask();
        const std::vector<EventRecord> records = log.Records();
        ASSERT_EQ(records.size(), before + 1) << "one record per question";
        EXPECT_EQ(records.back().type, c.type);
        EXPECT_THAT(records.back().message, StartsWith(HeadlessPrompter::kNobodyCanAnswer));
        for (const std::string& part : c.said)
            EXPECT_THAT(records.back().message, HasSubstr(part));
    }
}

TEST(HeadlessPrompter, UnansweredBoxGetsItsRefusingButtonOrItsOnlyOne)
{
    struct Case {
        DialogButtons buttons;
        ModalResult answer;
    };
    // A refusing button wins over the others, and Cancel wins over No when both are there. Help
    // never counts as an answer, so OK with Help gives OK. Retry with Ignore has no refusing
    // button and gives Retry.
    const Case cases[] = {
        { 0, mrOk }, // a box without buttons shows OK
        { ButtonSet(DialogButton::OK), mrOk },
        { ButtonSet(DialogButton::Retry), mrRetry },
        { DialogButton::OK | DialogButton::Cancel, mrCancel },
        { DialogButton::Yes | DialogButton::No, mrNo },
        { ButtonSet(DialogButton::Yes) | ButtonSet(DialogButton::No) | ButtonSet(DialogButton::Cancel), mrCancel },
        { ButtonSet(DialogButton::Abort) | ButtonSet(DialogButton::Retry) | ButtonSet(DialogButton::Ignore), mrAbort },
        { DialogButton::YesToAll | DialogButton::NoToAll, mrNoToAll },
        { DialogButton::OK | DialogButton::Help, mrOk },
        { DialogButton::Retry | DialogButton::Ignore, mrRetry },
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeadlessPrompter::UnansweredResult(c.buttons), c.answer) << c.buttons;
}

TEST(HeadlessPrompter, RecordsGoToTheEventLogSetLater)
{
    HeadlessPrompter prompter;
    // Without a log the box is still answered, but its record is dropped rather than kept for
    // later: the log set below ends up with one record, the one for "after".
    prompter.MessageDialog("Product", "before the log", DialogKind::Error, ButtonSet(DialogButton::OK));
    FakeEventLog log;
    prompter.SetEventLog(&log);
    prompter.MessageDialog("Product", "after", DialogKind::Error, ButtonSet(DialogButton::OK));
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_THAT(log.Records()[0].message, HasSubstr("Product: after"));
}

} // namespace
