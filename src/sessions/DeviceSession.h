#pragma once

// What the serial and TCP sessions share: the edition gate, the way a session fails, the request
// keys and how received bytes become reply text.

#include "dispatch/Subscriber.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class QIODevice;

namespace pb {

/// Base of the device sessions. A session lives on the GUI thread: its constructor, the
/// messages of its page and the events of its device (Qt signals) all run there.
///
/// Device events arrive from the Qt event loop, not through the dispatcher. A session never runs
/// a modal loop inside such an event: Fail ends the request with TSubscriber::EndWithError, which
/// sends the error and the last reply and queues the error box, so the handler is released only
/// after the event has returned.
class TDeviceSession : public TSubscriber {
public:
    /// Received text waiting for its reply is sent once it reaches this size, marker or not.
    static constexpr size_t kMaxPendingBytes = 1u << 20;

protected:
    TDeviceSession(SubscriberManager& dispatcher, const std::string& id);

    /// The edition gate: for a product whose name begins with "Varnel", Fail with "Feature not
    /// supported for Varnel" and true; false otherwise.
    bool RefuseEdition();
    /// Error reply, last reply, then the error box (queued to the GUI thread: EndWithError). Later
    /// calls do nothing; Ended() says whether the session has failed or ended.
    void Fail(const std::string& text);
    /// The last reply at the page's request.
    void End();
    bool Ended() const { return m_ended; }

    /// The integer under key when it is a JSON integer within int range; fallback otherwise (a key
    /// of another JSON type counts as missing).
    static int IntKey(const Json* params, const char* key, int fallback);
    /// The text under key when it is a JSON string; fallback otherwise.
    static std::string TextKey(const Json* params, const char* key, const std::string& fallback);

    /// Takes the text of pending that can be sent now and leaves the rest in pending: everything
    /// but a UTF-8 sequence cut off at the end (its remaining bytes are still to come), or
    /// everything when all is set. Bytes that are not valid UTF-8 stay as they are; the JSON
    /// writer replaces each with U+FFFD.
    static std::string TakeText(std::string& pending, bool all = false);

    /// Closes a session's device for good and frees it. With drain set, what the page wrote and
    /// the device has not taken yet still goes out first (for at most kDrainLimit), without
    /// waiting here: the device closes and frees itself later on the GUI thread. None of the
    /// handler's slots runs after this call.
    static void CloseDevice(std::unique_ptr<QIODevice> device, bool drain);
    static constexpr std::chrono::milliseconds kDrainLimit { 60000 };

private:
    bool m_ended = false;
};

} // namespace pb
