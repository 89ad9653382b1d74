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
    // Nothing is subscribed there any more. Handlers that still hold it keep it until they are
    // released; the last share is let go only once its threads have ended.
    std::erase_if(m_retired, [](const std::shared_ptr<TPrintJobsWatcher>& old) { return old->Ended(); });
    if (replaced) {
        current->RequestStop();
        m_retired.push_back(current);
    }
}

TPrintingServices::~TPrintingServices() = default;

} // namespace pb
