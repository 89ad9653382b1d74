#pragma once

#include "dispatch/SubscriptionBase.h"
#include "prompts/Prompter.h"

#include <functional>
#include <memory>
#include <string>

namespace pb {

/// How SendError reports a failure.
enum SendErrorMode : int { seBoxOnly = 0, seReplyOnly = 1, seReplyAndBox = 2 };

/// Base of every operation handler: one handler serves one request id of one connection and does
/// its whole work in its constructor. A one-shot handler sends its last reply there; a handler
/// that stays sets OnMessageReceived and ends itself later with SendLast. Constructors,
/// ReceiveMessage and the destructor run on the GUI thread; the Send operations may be called from
/// any thread. The destructor of a derived handler withdraws its subscriptions and stops its
/// threads before anything else goes away.
///
/// Nested event loops (boxes, prompts, dialogs) let the page close its connection, and with it
/// release the handler, while the loop runs. Every loop a handler runs goes through
/// KeepAliveDuring, which holds a share of the handler for the loop, and a failure that ends the
/// request goes through EndWithError, which answers the page before any box opens.
class TSubscriber : public Subscriber, public std::enable_shared_from_this<TSubscriber> {
public:
    using MessageHandler = std::function<void(const MessageObject& message, int kind)>;

    /// Serves the request id of dispatcher's connection. A handler that needs a watcher gets it
    /// from its feature (the services its factory hands it), not from the dispatcher.
    TSubscriber(SubscriberManager& dispatcher, const std::string& id);

    const std::string& Id() const { return m_id; }

    /// Calls OnMessageReceived when set; otherwise ignores the message.
    void ReceiveMessage(const MessageObject& message, int kind) override;

    /// Data reply; when last, then the last reply.
    virtual void SendData(Json value, bool last);
    /// Binary reply (payload, then the id's bytes); when last, then the last reply. The payload is
    /// copied once; SendOwnedBinary hands bytes over instead.
    virtual void SendBinary(std::string_view payload, bool last);
    /// SendBinary of bytes the handler no longer needs: they are kept until they go out, never
    /// copied, so a large reply is held once.
    void SendOwnedBinary(std::string payload, bool last);
    /// Reports text by mode: 0 box, 1 reply, 2 reply then box, other values nothing. An error reply
    /// does not end the request.
    virtual void SendError(const std::string& text, int mode);
    /// The last reply; the dispatcher releases the handler afterwards on the GUI thread.
    virtual void SendLast();
    /// The end after a failure: the error reply, the last reply, then the error box, queued to the
    /// GUI thread (the page has all its replies before the box opens, and the box needs nothing of
    /// the handler). Any thread.
    void EndWithError(const std::string& text);
    /// A modal message box captioned with the product name, run through KeepAliveDuring; GUI
    /// thread; returns the button pressed.
    virtual ModalResult ShowMessageDialog(const std::string& text, DialogKind kind, DialogButtons buttons);
    /// Runs loop, which runs a nested event loop (a box, a prompt, a dialog, a wait that lets the
    /// GUI thread serve), holding a share of the handler; GUI thread. When the page released the
    /// handler meanwhile, the handler is freed by a later turn of the event loop, after the call
    /// running in it has returned, never inside it. While the constructor runs there is no share
    /// yet and none is needed: the dispatcher frees a handler only after its constructor returned.
    /// Exceptions of loop pass through.
    void KeepAliveDuring(const std::function<void()>& loop);
    /// The text decrypted with the connection's session certificate (TSessionCrypto); on failure
    /// an empty text, after an error reply with the id "NO_ID". Never throws.
    std::string Decrypt(const std::string& text);

protected:
    /// The dispatcher, for calls on the GUI thread while the handler runs (it outlives every call
    /// it makes into a handler). Other threads reach it only through the Send operations.
    SubscriberManager& Dispatcher() const { return m_dispatcherRef; }

    MessageHandler OnMessageReceived;

private:
    // Shows the error box at once on the GUI thread (through KeepAliveDuring), and queues it when
    // called on another thread or when queued is set.
    void ShowErrorBox(const std::string& text, bool queued);
    void SendErrorReply(const std::string& text);

    // The Send operations lock the weak reference: a watcher thread that replies after the
    // connection and its dispatcher have gone sends nothing and touches no freed memory.
    std::weak_ptr<SubscriberManager> m_dispatcher;
    SubscriberManager& m_dispatcherRef;
    GuiExecutor& m_gui;
    Prompter& m_prompter;
    const std::string m_id;
};

} // namespace pb
