#include "app/ServingWait.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace pb {

bool RunWhileServing(const std::function<bool()>& work)
{
    QEventLoop loop;
    bool result = false;
    std::exception_ptr failure;
    // The quit is queued to the loop's object: whether the work ends before the loop has started
    // or while it runs (or while a loop nested in it runs), the loop ends after it.
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace pb
