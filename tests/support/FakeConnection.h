/*
 * Keeps outgoing frames in a list under a mutex and hands incoming messages directly to the
 * handlers given to SetMessageEvents, on the calling thread. The mutex covers the frames alone,
 * not the handlers, so these must be set before text or binary is delivered.
 */
#pragma once

#include "dispatch/Connection.h"

#include <mutex>
#include <string>
#include <vector>

namespace pb::test {

/// A connection that records the frames sent through it.
class FakeConnection : public TConnection {
public:
    struct Frame {
        bool binary = false;
        std::string bytes;
    };

    void SendText(std::string_view text) override
    {
        std::lock_guard guard(m_lock);
        // The view is copied into a string, since the caller's buffer may be gone when a test
        // reads the frame.
        m_frames.push_back({ false, std::string(text) });
    }
    void SendBinary(std::string_view bytes) override
    {
        std::lock_guard guard(m_lock);
        m_frames.push_back({ true, std::string(bytes) });
    }
    void SetMessageEvents(TextEvent onText, BinaryEvent onBinary, EndEvent onEnd) override
    {
        m_onText = std::move(onText);
        m_onBinary = std::move(onBinary);
        m_onEnd = std::move(onEnd);
    }

    // What the connection thread would do; call these on the GUI thread.
    void DeliverText(const std::string& text) { m_onText(TParsedText::Parse(text)); }
    void DeliverBinary(TStream& stream) { m_onBinary(stream); }
    void End()
    {
        // Ending a connection that no handler was set for does nothing.
        if (m_onEnd)
            m_onEnd();
    }

    std::vector<Frame> Frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        // Works on the copy from Frames(), which takes m_lock itself; holding that non-recursive
        // mutex here as well would deadlock.
        for (const auto& f : Frames())
            if (!f.binary)
                out.push_back(f.bytes);
        return out;
    }
    void Clear()
    {
        std::lock_guard guard(m_lock);
        m_frames.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Frame> m_frames;
    TextEvent m_onText;
    BinaryEvent m_onBinary;
    EndEvent m_onEnd;
};

} // namespace pb::test
