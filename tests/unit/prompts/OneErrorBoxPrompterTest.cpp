#include "prompts/OneErrorBoxPrompter.h"

#include "core/GuiExecutor.h"

#include <gmock/gmock.h>

#include <deque>
#include <functional>

using namespace pb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

/// The GUI thread of these tests is the test's own: posted tasks wait until RunPosted.
class QueuedGui : public GuiExecutor {
public:
    void Invoke(const std::function<void()>& fn) override { fn(); }
    void Post(std::function<void()> fn) override { m_posted.push_back(std::move(fn)); }
    bool IsGuiThread() const override { return true; }
    void RunPosted()
    {
        // Each task is taken off the queue before it runs, because it may post another one and so
        // change the deque. Tasks posted that way run in the same call, which the tests rely on
        // when an error arrives during the collected box.
        while (!m_posted.empty()) {
            const std::function<void()> next = std::move(m_posted.front());
            m_posted.pop_front();
            next();
        }
    }

private:
    std::deque<std::function<void()>> m_posted;
};

/// Boxes that run whileOpen inside them, as the loop of a real box runs other pages' work, and
/// that note how many were open at once.
class NestingPrompter : public Prompter {
public:
    ModalResult MessageDialog(const std::string&, const std::string& text, DialogKind kind, DialogButtons) override
    {
        shown.push_back(text);
        kinds.push_back(kind);
        ++open;
        mostOpen = std::max(mostOpen, open);
        // The callback is cleared before it runs. Otherwise a box opened from inside it would run
        // it again, without end. A test that wants it for a later box has to set it anew.
        if (whileOpen)
            std::exchange(whileOpen, nullptr)();
        --open;
        // The answer is mrOk whatever the buttons are, so a caller that gets it for a Yes/No
        // question has received the inner prompter's answer.
        return mrOk;
    }
    SiteAnswer AskSite(const std::string& site, bool) override
    {
        shown.push_back("site " + site);
        return { true, false };
    }
    void ManualDuplexPrompt(const std::string&, const std::string& text) override { shown.push_back("duplex " + text); }

    std::function<void()> whileOpen;
    std::vector<std::string> shown;
    std::vector<DialogKind> kinds;
    int open = 0;
    int mostOpen = 0;
};

// The kind of box that may be collected: an error with OK as its only button, whose answer is
// known beforehand.
ModalResult ErrorBox(Prompter& prompter, const std::string& text)
{
    return prompter.MessageDialog("Product", text, DialogKind::Error, ButtonSet(DialogButton::OK));
}

// The prompter is given the other two objects when it is built, so they are declared first and
// destroyed last.
class OneErrorBoxPrompterTest : public ::testing::Test {
protected:
    NestingPrompter inner;
    QueuedGui gui;
    OneErrorBoxPrompter prompter { inner, gui };
};

TEST_F(OneErrorBoxPrompterTest, ErrorsAskedWhileABoxIsOpenReturnAtOnceAndFollowInOneBox)
{
    std::vector<std::string> returned;
    inner.whileOpen = [&] {
        for (const char* text : { "second", "third" }) {
            // Returns while the first box is still open, with the answer that its only button
            // would give.
            EXPECT_EQ(ErrorBox(prompter, text), mrOk);
            returned.push_back(text);
        }
        EXPECT_THAT(inner.shown, ElementsAre("first")) << "queued, not shown inside the open box";
    };
    EXPECT_EQ(ErrorBox(prompter, "first"), mrOk);
    EXPECT_THAT(returned, ElementsAre("second", "third"));
    EXPECT_THAT(inner.shown, ElementsAre("first")) << "the queued box comes from a task of its own";
    gui.RunPosted();
    // The heading counts just the collected errors: "first" had its own box and isn't among the
    // two.
    EXPECT_THAT(inner.shown, ElementsAre("first", "2 errors:\n\nsecond\n\nthird"));
    EXPECT_EQ(inner.mostOpen, 1);

    // The queue is empty again: the next error has a box of its own.
    ErrorBox(prompter, "later");
    gui.RunPosted();
    EXPECT_EQ(inner.shown.back(), "later");
}

// Covers both gaps around the collected box: after it is posted but before it is shown, and while
// it is open.
TEST_F(OneErrorBoxPrompterTest, ErrorsAskedWhileTheQueuedBoxIsOpenOrPostedComeInTheBoxAfterIt)
{
    inner.whileOpen = [&] { ErrorBox(prompter, "queued during the first"); };
    ErrorBox(prompter, "first");
    // Posted but not yet shown: a new error joins the queue rather than opening a box itself.
    ErrorBox(prompter, "before the queued box");
    EXPECT_EQ(inner.shown.size(), 1u);
    inner.whileOpen = [&] { ErrorBox(prompter, "during the queued box"); };
    gui.RunPosted();
    // An error collected alone is shown as its plain text, without a heading. It gets a further
    // box because the list of the second one was already fixed when that box opened.
    EXPECT_THAT(inner.shown,
        ElementsAre("first", "2 errors:\n\nqueued during the first\n\nbefore the queued box", "during the queued box"));
    EXPECT_EQ(inner.mostOpen, 1);
}

TEST_F(OneErrorBoxPrompterTest, AFloodIsCountedWithAtMostTheShownNumberOfTexts)
{
    inner.whileOpen = [&] {
        for (int i = 0; i < 300; ++i)
            ErrorBox(prompter, "job " + std::to_string(i) + " failed");
    };
    ErrorBox(prompter, "first");
    gui.RunPosted();
    ASSERT_EQ(inner.shown.size(), 2u);
    const std::string& flood = inner.shown[1];
    // The heading gives the full count, but only the first 20 texts follow, jobs 0 to 19. The
    // closing line accounts for the rest: 300 - 20 = 280.
    EXPECT_THAT(flood, StartsWith("300 errors:\n\njob 0 failed\n\n"));
    EXPECT_THAT(flood, HasSubstr("job 19 failed\n\n... and 280 more."));
    EXPECT_EQ(flood.find("job 20 failed"), std::string::npos);
}

// These calls can't be put off, since the caller needs the user's answer or the box isn't an
// error. An error with Retry and Cancel belongs here too: its kind alone isn't enough to have it
// collected.
TEST_F(OneErrorBoxPrompterTest, OtherQuestionsInsideAnErrorBoxAreAskedAsTheyCome)
{
    std::vector<ModalResult> answers;
    inner.whileOpen = [&] {
        answers.push_back(prompter.MessageDialog(
            "Product", "Go on?", DialogKind::Confirmation, DialogButton::Yes | DialogButton::No));
        EXPECT_TRUE(prompter.AskSite("new.example", true).allowed);
        prompter.ManualDuplexPrompt("Product", "Turn the sheets");
        prompter.MessageDialog("Product", "warning", DialogKind::Warning, ButtonSet(DialogButton::OK));
        prompter.MessageDialog(
            "Product", "error with a choice", DialogKind::Error, DialogButton::Retry | DialogButton::Cancel);
    };
    ErrorBox(prompter, "first");
    EXPECT_THAT(inner.shown,
        ElementsAre("first", "Go on?", "site new.example", "duplex Turn the sheets", "warning", "error with a choice"));
    // mrOk isn't among the buttons asked for, which shows that the inner prompter's answer was
    // handed back unchanged.
    EXPECT_THAT(answers, ElementsAre(mrOk));
    gui.RunPosted();
    EXPECT_EQ(inner.shown.size(), 6u) << "nothing was queued";
}

} // namespace
