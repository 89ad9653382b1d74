#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace pb {

/// A joinable thread with a chosen stack size (std::thread cannot set one). The body runs once;
/// an exception escaping it is swallowed after being reported to stderr, so it never ends the
/// process from a foreign thread. Join() or the destructor waits for the body.
class TThread {
public:
    static constexpr size_t kDefaultStackSize = 1024 * 1024;

    /// Starts body on a new thread; throws std::system_error when the thread cannot be made.
    explicit TThread(std::function<void()> body, size_t stackSize = kDefaultStackSize);
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    /// Waits for the body to return. Calling it twice, or from the thread itself, does nothing.
    void Join();
    bool IsCurrent() const;

private:
    static void* Trampoline(void* self);

    std::function<void()> m_body;
    pthread_t m_thread {};
    bool m_joinable = false;
};

} // namespace pb
