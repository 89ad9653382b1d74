#pragma once

#include <cstdint>
#include <string>

namespace pb {

/// Kind of a message box: its icon and sound.
enum class DialogKind : int { Warning = 0, Error = 1, Information = 2, Confirmation = 3, Custom = 4 };

/// Buttons of a message box, as a bit set of these positions.
enum class DialogButton : int {
    Yes = 0,
    No = 1,
    OK = 2,
    Cancel = 3,
    Abort = 4,
    Retry = 5,
    Ignore = 6,
    All = 7,
    NoToAll = 8,
    YesToAll = 9,
    Help = 10,
    Close = 11
};
using DialogButtons = uint32_t;
constexpr DialogButtons ButtonSet(DialogButton b)
{
    return 1u << static_cast<int>(b);
}
constexpr DialogButtons operator|(DialogButton a, DialogButton b)
{
    return ButtonSet(a) | ButtonSet(b);
}

/// The button that closed a message box. 0 means closed without a button.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

/// The modal result of a button: each button its own (Help closes nothing and has none).
constexpr ModalResult ResultOfButton(DialogButton button)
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

/// The user's answer to the site-permission question.
struct SiteAnswer {
    bool allowed = false;
    bool remember = false;
};

/// Every message box and question of the program goes through here, so tests answer them from a
/// script. All methods run on the GUI thread and are modal: they return when the user answered.
class Prompter {
public:
    virtual ~Prompter() = default;

    /// Shows a modal message box and returns the button pressed.
    virtual ModalResult MessageDialog(
        const std::string& caption, const std::string& text, DialogKind kind, DialogButtons buttons)
        = 0;
    /// Asks whether site may connect. canRemember is false when the site is unknown, and then
    /// the answer's remember flag is ignored.
    virtual SiteAnswer AskSite(const std::string& site, bool canRemember) = 0;
    /// The prompt between the two passes of a manual-duplex job: the user turns the printed
    /// sheets over and goes on. An information box with OK unless a prompter answers it otherwise.
    virtual void ManualDuplexPrompt(const std::string& caption, const std::string& text)
    {
        MessageDialog(caption, text, DialogKind::Information, ButtonSet(DialogButton::OK));
    }
};

} // namespace pb
