#pragma once

// What callbacks on other threads were called with, in call order, with waits for a number of
// calls (the watcher tests). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace pb::test {

template <typename T> class TCallRecorder {
public:
    void Add(T item)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_items.push_back(std::move(item));
        m_changed.notify_all();
    }
    /// True once at least count calls were recorded; false when timeout passed first.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_items.size() >= count; });
    }
    std::vector<T> Items() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_items;
    }
    size_t Count() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_items.size();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<T> m_items;
};

} // namespace pb::test
