#include "printing/info/BoundedWorkers.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <system_error>

namespace pb {

struct TBoundedWorkers::TState {
    std::size_t maxThreads, maxWaiting, stackSize;
    std::mutex lock;
    std::condition_variable idle; ///< nothing waits or runs, or a worker ended
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
    std::size_t workers = 0; ///< the workers in their loop
    bool ending = false;
};

TBoundedWorkers::TBoundedWorkers(std::size_t threads, std::size_t waiting, std::size_t stackSize)
    : m_state(std::make_shared<TState>())
{
    m_state->maxThreads = threads;
    m_state->maxWaiting = waiting;
    m_state->stackSize = stackSize;
}

TBoundedWorkers::~TBoundedWorkers()
{
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(m_state->lock);
    m_state->ending = true;
    dropped.swap(m_state->waiting);
    // Each worker leaves its loop after its running task.
    m_state->idle.wait(lock, [&] { return m_state->workers == 0; });
}

bool TBoundedWorkers::TryRun(std::function<void()> task)
{
    TState& state = *m_state;
    std::lock_guard guard(state.lock);
    if (state.ending || state.waiting.size() >= state.maxWaiting)
        return false;
    state.waiting.push_back(std::move(task));
    if (state.workers >= state.maxThreads)
        return true;
    // A new worker waits for the lock before it looks at what waits.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, state.stackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* share = new std::shared_ptr<TState>(m_state);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &TBoundedWorkers::Trampoline, share);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        ++state.workers;
        return true;
    }
    delete share;
    // Those at work take the task; with none, nobody would.
    if (state.workers == 0) {
        state.waiting.pop_back();
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    return true;
}

bool TBoundedWorkers::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->lock);
    return m_state->idle.wait_for(lock, timeout, [&] { return m_state->waiting.empty() && m_state->running == 0; });
}

void* TBoundedWorkers::Trampoline(void* share)
{
    const std::unique_ptr<std::shared_ptr<TState>> state(static_cast<std::shared_ptr<TState>*>(share));
    Work(*state);
    return nullptr;
}

void TBoundedWorkers::Work(const std::shared_ptr<TState>& shared)
{
    TState& state = *shared;
    std::unique_lock lock(state.lock);
    while (!state.ending && !state.waiting.empty()) {
        std::function<void()> task = std::move(state.waiting.front());
        state.waiting.pop_front();
        ++state.running;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "a worker's task ended by an exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "a worker's task ended by an unknown exception\n");
        }
        // What the task holds goes before it counts as done.
        task = nullptr;
        lock.lock();
        --state.running;
    }
    // Ends in the same hold of the lock that saw nothing waiting: whoever sees the workers idle
    // sees this one gone from the count, and a task that comes later gets a new worker.
    --state.workers;
    state.idle.notify_all();
}

} // namespace pb
