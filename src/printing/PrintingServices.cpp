#include "printing/PrintingServices.h"

#include "printing/info/PrintJobsWatcher.h"

#include <utility>

namespace pb {

std::shared_ptr<TPrintJobsWatcher> TPrintingServices::PrintJobsWatcher() const
{
    std::lock_guard guard(m_lock);
    return m_printJobsWatcher;
}

TPrintersWatcher* TPrintingServices::PrintersWatcher() const
{
    std::lock_guard guard(m_lock);
    return m_printersWatcher;
}

void TPrintingServices::SetPrintJobsWatcher(std::shared_ptr<TPrintJobsWatcher> watcher)
{
    std::shared_ptr<TPrintJobsWatcher> previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_printJobsWatcher, std::move(watcher));
    }
}

void TPrintingServices::SetPrintersWatcher(TPrintersWatcher* watcher)
{
    std::lock_guard guard(m_lock);
    m_printersWatcher = watcher;
}

void TPrintingServices::ReplacePrintJobsWatcher(const std::shared_ptr<TPrintJobsWatcher>& fresh)
{
    const std::shared_ptr<TPrintJobsWatcher> current = PrintJobsWatcher();
    const bool replaced = current && current != fresh;
    if (replaced)
        fresh->TakeOverSubscriptions(*current);
    SetPrintJobsWatcher(fresh);
    if (!replaced)
        return;
    // Nothing is subscribed there any more. Handlers that still hold it keep it until they are
    // released; the reaper lets its share go once its threads have ended.
    current->RequestStop();
    {
        const std::lock_guard<std::mutex> guard(m_retiredLock);
        m_retired.push_back(current);
        if (!m_reaper)
            m_reaper = std::make_unique<TThread>([this] { Reap(); });
    }
    m_retiredWake.notify_all();
}

void TPrintingServices::Reap()
{
    std::unique_lock<std::mutex> guard(m_retiredLock);
    for (;;) {
        m_retiredWake.wait(guard, [this] { return m_ending || !m_retired.empty(); });
        if (m_retired.empty())
            return;
        std::shared_ptr<TPrintJobsWatcher> old = std::move(m_retired.front());
        m_retired.pop_front();
        guard.unlock();
        old->WaitUntilEnded();
        // The last share, unless a handler still holds one: either way no one waits any more.
        old.reset();
        guard.lock();
    }
}

TPrintingServices::~TPrintingServices()
{
    {
        const std::lock_guard<std::mutex> guard(m_retiredLock);
        m_ending = true;
    }
    m_retiredWake.notify_all();
    if (m_reaper)
        m_reaper->Join();
}

} // namespace pb
