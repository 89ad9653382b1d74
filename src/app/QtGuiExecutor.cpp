/*
 * Runs functions on the thread of m_context: Invoke waits for the end and hands an exception back
 * to its caller, while Post returns at once and reports a failure on stderr.
 */
#include "app/QtGuiExecutor.h"

#include <QThread>
#include <cstdio>
#include <exception>

namespace pb {

void QtGuiExecutor::Invoke(const std::function<void()>& fn)
{
    // A blocking queued call to the caller's own thread would deadlock, so the GUI thread runs fn
    // directly.
    if (IsGuiThread()) {
        fn();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void QtGuiExecutor::Post(std::function<void()> fn)
{
    // fn is moved into the lambda because Post returns before it runs.
    QMetaObject::invokeMethod(
        m_context,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "posted task failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "posted task failed\n");
            }
        },
        Qt::QueuedConnection);
}

bool QtGuiExecutor::IsGuiThread() const
{
    return QThread::currentThread() == m_context->thread();
}

} // namespace pb
