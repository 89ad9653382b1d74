#include "server/Subscriber.h"

#include "core/Branding.h"
#include "core/GuiExecutor.h"

namespace pb {

TSubscriber::TSubscriber(SubscriberManager& dispatcher, const std::string& id, PrintJobsWatcherOnly)
    : m_printJobsWatcher(dispatcher.PrintJobsWatcher()), m_dispatcher(dispatcher), m_id(id)
{
}

TSubscriber::TSubscriber(SubscriberManager& dispatcher, const std::string& id)
    : m_scannersWatcher(dispatcher.ScannersWatcher()),
      m_printersWatcher(dispatcher.PrintersWatcher()),
      m_printJobsWatcher(dispatcher.PrintJobsWatcher()),
      m_dispatcher(dispatcher),
      m_id(id)
{
}

void TSubscriber::ReceiveMessage(const MessageObject& message, int kind)
{
    if (OnMessageReceived)
        OnMessageReceived(message, kind);
}

void TSubscriber::SendData(Json value, bool last)
{
    m_dispatcher.SendDataMessage(this, m_id, std::move(value));
    if (last)
        SendLast();
}

void TSubscriber::SendBinary(std::string_view payload, bool last)
{
    m_dispatcher.SendBinaryMessage(this, m_id, payload);
    if (last)
        SendLast();
}

void TSubscriber::SendError(const std::string& text, int mode)
{
    switch (mode) {
    case seBoxOnly:
        ShowErrorBox(text);
        break;
    case seReplyOnly:
        m_dispatcher.SendErrorMessage(this, m_id, text);
        break;
    case seReplyAndBox:
        m_dispatcher.SendErrorMessage(this, m_id, text);
        ShowErrorBox(text);
        break;
    default:
        break;
    }
}

void TSubscriber::SendLast()
{
    m_dispatcher.SendLastMessage(this, m_id);
}

ModalResult TSubscriber::ShowMessageDialog(const std::string& text, DialogKind kind, DialogButtons buttons)
{
    ModalResult result = mrNone;
    Prompter& prompter = m_dispatcher.Prompts();
    m_dispatcher.Gui().Invoke([&] { result = prompter.MessageDialog(Branding().productName, text, kind, buttons); });
    return result;
}

std::string TSubscriber::Decrypt(const std::string& text)
{
    return m_dispatcher.DecryptMessage(text);
}

void TSubscriber::ShowErrorBox(const std::string& text)
{
    Prompter& prompter = m_dispatcher.Prompts();
    auto show = [&prompter, caption = Branding().productName, text] {
        prompter.MessageDialog(caption, text, DialogKind::Error, ButtonSet(DialogButton::OK));
    };
    // A box asked for off the GUI thread is queued and the caller goes on at once: a watcher
    // thread must never wait on a dialog.
    if (m_dispatcher.Gui().IsGuiThread())
        show();
    else
        m_dispatcher.Gui().Post(show);
}

} // namespace pb
