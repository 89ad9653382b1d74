#include "core/Thread.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace pb {

TThread::TThread(std::function<void()> body, size_t stackSize)
    : m_body(std::move(body))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    const int rc = pthread_create(&m_thread, &attr, &TThread::Trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    m_joinable = true;
}

TThread::~TThread()
{
    Join();
}

void TThread::Join()
{
    if (!m_joinable || IsCurrent())
        return;
    pthread_join(m_thread, nullptr);
    // A second pthread_join on the same thread is undefined; clearing the flag makes later calls
    // return early.
    m_joinable = false;
}

bool TThread::IsCurrent() const
{
    return m_joinable && pthread_equal(m_thread, pthread_self());
}

void* TThread::Trampoline(void* self)
{
    auto* thread = static_cast<TThread*>(self);
    try {
        thread->m_body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "thread ended by an unknown exception\n");
    }
    return nullptr;
}

} // namespace pb
