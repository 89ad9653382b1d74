#include "dispatch/Subscriber.h"

#include "core/Branding.h"
#include "core/GuiExecutor.h"
#include "core/SessionCrypto.h"
#include "dispatch/SubscriberManager.h"

namespace pb {

TSubscriber::TSubscriber(SubscriberManager& dispatcher, const std::string& id)
    : m_dispatcher(dispatcher.WeakSelf())
    , m_dispatcherRef(dispatcher)
    , m_gui(dispatcher.Gui())
    , m_prompter(dispatcher.Prompts())
    , m_id(id)
{
}

void TSubscriber::ReceiveMessage(const MessageObject& message, int kind)
{
    if (OnMessageReceived)
        OnMessageReceived(message, kind);
}

void TSubscriber::SendData(Json value, bool last)
{
    if (const auto dispatcher = m_dispatcher.lock())
        dispatcher->SendDataMessage(this, m_id, std::move(value));
    if (last)
        SendLast();
}

void TSubscriber::SendBinary(std::string_view payload, bool last)
{
    // Copied only when the reply can still go out.
    if (const auto dispatcher = m_dispatcher.lock())
        dispatcher->SendBinaryMessage(this, m_id, std::string(payload));
    if (last)
        SendLast();
}

void TSubscriber::SendOwnedBinary(std::string payload, bool last)
{
    if (const auto dispatcher = m_dispatcher.lock())
        dispatcher->SendBinaryMessage(this, m_id, std::move(payload));
    if (last)
        SendLast();
}

void TSubscriber::SendError(const std::string& text, int mode)
{
    switch (mode) {
    case seBoxOnly:
        ShowErrorBox(text, false);
        break;
    case seReplyOnly:
        SendErrorReply(text);
        break;
    case seReplyAndBox:
        SendErrorReply(text);
        ShowErrorBox(text, false);
        break;
    default:
        break;
    }
}

void TSubscriber::SendErrorReply(const std::string& text)
{
    if (const auto dispatcher = m_dispatcher.lock())
        dispatcher->SendErrorMessage(this, m_id, text);
}

void TSubscriber::SendLast()
{
    if (const auto dispatcher = m_dispatcher.lock())
        dispatcher->SendLastMessage(this, m_id);
}

void TSubscriber::EndWithError(const std::string& text)
{
    SendError(text, seReplyOnly);
    SendLast();
    ShowErrorBox(text, true);
}

ModalResult TSubscriber::ShowMessageDialog(const std::string& text, DialogKind kind, DialogButtons buttons)
{
    ModalResult result = mrNone;
    KeepAliveDuring(
        [&] { m_gui.Invoke([&] { result = m_prompter.MessageDialog(Branding().productName, text, kind, buttons); }); });
    return result;
}

void TSubscriber::KeepAliveDuring(const std::function<void()>& loop)
{
    // The share is handed to a posted event rather than dropped here: were it the last one, the
    // handler would be freed inside the call that is still running in it.
    struct THandOver {
        GuiExecutor& gui;
        std::shared_ptr<TSubscriber> share;
        ~THandOver()
        {
            if (share)
                gui.Post([share = std::move(share)] {});
        }
    } handOver { m_gui, weak_from_this().lock() };
    loop();
}

std::string TSubscriber::Decrypt(const std::string& text)
{
    const auto dispatcher = m_dispatcher.lock();
    if (!dispatcher)
        return std::string();
    try {
        return dispatcher->SessionCrypto().DecryptMessage(text);
    } catch (const EDecryptError& e) {
        dispatcher->SendErrorMessage(nullptr, TSubscriberManager::kNoId, e.what());
        return std::string();
    }
}

void TSubscriber::ShowErrorBox(const std::string& text, bool queued)
{
    auto show = [&prompter = m_prompter, caption = Branding().productName, text] {
        prompter.MessageDialog(caption, text, DialogKind::Error, ButtonSet(DialogButton::OK));
    };
    // A box asked for off the GUI thread is queued and the caller goes on at once: a watcher
    // thread must never wait on a dialog.
    if (!queued && m_gui.IsGuiThread())
        KeepAliveDuring(show);
    else
        m_gui.Post(show);
}

} // namespace pb
