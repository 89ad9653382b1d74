/*
 * One thread runs queued functions in order, and callers either leave a task there or wait for its
 * result. The mutex guards the queue and the stop flag but is released while a task runs, so a
 * task can post more work or run a nested loop over the same queue.
 */
#include "TestGuiExecutor.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>

namespace pb::test {

TestGuiExecutor::TestGuiExecutor()
{
    m_thread = std::thread([this] {
        std::unique_lock lock(m_lock);
        // Tasks still queued when m_stop is set are run before the thread ends.
        while (!m_stop || !m_queue.empty())
            RunOne(lock, true);
    });
}

TestGuiExecutor::~TestGuiExecutor()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// The caller holds lock on entry and gets it back locked. False means the queue was empty.
bool TestGuiExecutor::RunOne(std::unique_lock<std::mutex>& lock, bool wait)
{
    if (wait)
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty())
        return false;
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "posted task failed: %s\n", e.what());
    }
    lock.lock();
    return true;
}

void TestGuiExecutor::Invoke(const std::function<void()>& fn)
{
    // Queuing here would deadlock: the GUI thread would wait for a task only it can run.
    if (IsGuiThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto result = done.get_future();
    // Capturing by reference works because Invoke blocks until the task has finished. An exception
    // from fn travels through the promise and is thrown again by get().
    Post([&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    result.get();
}

void TestGuiExecutor::Post(std::function<void()> fn)
{
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(fn));
    }
    m_wake.notify_all();
}

bool TestGuiExecutor::IsGuiThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void TestGuiExecutor::RunNestedLoop(const std::function<bool()>& done)
{
    std::unique_lock lock(m_lock);
    while (true) {
        lock.unlock();
        if (done())
            return;
        lock.lock();
        if (!RunOne(lock, false)) {
            // The timeout lets done() notice a change that came without a Post.
            m_wake.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
}

void TestGuiExecutor::Drain()
{
    // Two rounds: a task of the first round may queue a release that must also have run.
    for (int round = 0; round < 3; ++round)
        Invoke([] {});
}

} // namespace pb::test
