#include "printing/printer/WorkerWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace pb {

void ExecNestedLoop(QEventLoop& loop)
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    loop.exec();
}

bool RunOnWorker(
    const std::function<void()>& work, std::chrono::milliseconds limit, const std::function<void()>& cancel)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline
        = limit >= std::chrono::hours(24 * 365) ? Clock::time_point::max() : Clock::now() + limit;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    QCoreApplication* app = QCoreApplication::instance();
    const bool serve = app && QThread::currentThread() == app->thread();
    // Made only where it serves: elsewhere Qt warns about a loop without an application.
    std::optional<QEventLoop> loop;
    if (serve)
        loop.emplace();

    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
        if (serve)
            QMetaObject::invokeMethod(&*loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    bool inTime = true;
    const auto passed = [&] {
        if (!inTime)
            return;
        inTime = false;
        if (cancel)
            cancel();
    };
    if (serve) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &*loop, passed);
        if (deadline != Clock::time_point::max())
            timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        bool wait = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            wait = !done;
        }
        // Ends when work has ended, or when the application quits under it: then the rest of
        // the wait blocks below.
        if (wait)
            ExecNestedLoop(*loop);
    }
    std::unique_lock<std::mutex> lock(mutex);
    const auto isDone = [&] { return done; };
    if (deadline == Clock::time_point::max())
        ended.wait(lock, isDone);
    else if (!ended.wait_until(lock, deadline, isDone)) {
        lock.unlock();
        passed();
        lock.lock();
        ended.wait(lock, isDone);
    }
    lock.unlock();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return inTime;
}

} // namespace pb
