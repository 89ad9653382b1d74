// The bounded workers of the printer lists: how many tasks they take, what a failing task leaves,
// and what their end does with the tasks that wait and run.

#include "printing/info/BoundedWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace pb;

namespace {

constexpr auto kWait = std::chrono::seconds(5);
constexpr std::size_t kStack = 256 * 1024;

/// A gate that tasks wait at until it opens; counts the tasks that reached it.
class TGate {
public:
    void Pass()
    {
        std::unique_lock lock(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, kWait, [&] { return m_open; });
    }
    void Open()
    {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool WaitForArrivals(int n)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [&] { return m_arrived >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

TEST(BoundedWorkersTest, TasksBeyondTheRunningAndWaitingOnesAreRefusedAndTheOthersEachRunOnce)
{
    TBoundedWorkers workers(2, 3, kStack);
    TGate gate;
    std::atomic<int> runs { 0 };
    const auto task = [&] {
        gate.Pass();
        ++runs;
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(workers.TryRun(task));
    ASSERT_TRUE(gate.WaitForArrivals(2)) << "both workers run";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(workers.TryRun(task)) << "waiting " << i;
    EXPECT_FALSE(workers.TryRun(task)) << "one more than the queue holds";
    EXPECT_FALSE(workers.WaitIdle(std::chrono::milliseconds(20)));

    gate.Open();
    ASSERT_TRUE(workers.WaitIdle(kWait));
    EXPECT_EQ(runs, 5);
    // Room again.
    EXPECT_TRUE(workers.TryRun(task));
    ASSERT_TRUE(workers.WaitIdle(kWait));
    EXPECT_EQ(runs, 6);
}

TEST(BoundedWorkersTest, ATaskThatThrowsLeavesItsWorkerServing)
{
    TBoundedWorkers workers(1, 4, kStack);
    std::atomic<int> runs { 0 };
    ASSERT_TRUE(workers.TryRun([] { throw std::runtime_error("a failing task"); }));
    ASSERT_TRUE(workers.TryRun([] { throw 7; }));
    ASSERT_TRUE(workers.TryRun([&] { ++runs; }));
    ASSERT_TRUE(workers.WaitIdle(kWait));
    EXPECT_EQ(runs, 1);
}

TEST(BoundedWorkersTest, TheEndDropsTheWaitingTasksAndWaitsForTheRunningOne)
{
    auto workers = std::make_unique<TBoundedWorkers>(1, 2, kStack);
    TGate gate;
    std::atomic<bool> ranToItsEnd { false }, waitingRan { false };
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByTheWaitingTask = held;
    ASSERT_TRUE(workers->TryRun([&] {
        gate.Pass();
        ranToItsEnd = true;
    }));
    ASSERT_TRUE(gate.WaitForArrivals(1));
    ASSERT_TRUE(workers->TryRun([&, held] { waitingRan = true; }));
    held.reset();

    std::atomic<bool> ended { false };
    std::thread ender([&] {
        workers.reset();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended) << "the end waits for the running task";
    gate.Open();
    ender.join();
    EXPECT_TRUE(ranToItsEnd);
    EXPECT_FALSE(waitingRan);
    EXPECT_TRUE(heldByTheWaitingTask.expired()) << "the dropped task is freed";
}

} // namespace
