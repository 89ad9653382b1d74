#pragma once

#include "core/GuiExecutor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pb::test {

/// A GUI thread for tests: one thread drains a queue of tasks. RunNestedLoop imitates a modal
/// dialog: called on the GUI thread, it runs queued tasks until its condition holds.
class TestGuiExecutor : public GuiExecutor {
public:
    TestGuiExecutor();
    ~TestGuiExecutor() override;

    void Invoke(const std::function<void()>& fn) override;
    void Post(std::function<void()> fn) override;
    bool IsGuiThread() const override;

    /// GUI thread only: runs queued tasks until done() is true (checked after every task and
    /// every 1 ms while the queue is empty).
    void RunNestedLoop(const std::function<bool()>& done);
    /// Waits until every task queued so far (and what they queue in turn) has run.
    void Drain();

private:
    bool RunOne(std::unique_lock<std::mutex>& lock, bool wait);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace pb::test
