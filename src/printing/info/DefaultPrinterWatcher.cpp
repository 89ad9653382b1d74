#include "printing/info/DefaultPrinterWatcher.h"

#include <exception>

namespace pb {

namespace {

constexpr size_t kWatcherStackSize = 4 * 1024 * 1024;

} // namespace

TDefaultPrinterWatcher::TDefaultPrinterWatcher(
    EventLog& log, PrinterInfoSource& source, std::chrono::milliseconds pollPeriod)
    : m_log(log)
    , m_source(source)
    , m_pollPeriod(pollPeriod)
{
}

TDefaultPrinterWatcher::~TDefaultPrinterWatcher()
{
    Stop();
}

void TDefaultPrinterWatcher::Start()
{
    m_thread.Start([this] { Step(); }, m_pollPeriod, kWatcherStackSize);
}

void TDefaultPrinterWatcher::Stop()
{
    m_thread.Stop();
}

void TDefaultPrinterWatcher::SetOnChange(TOnChange onChange)
{
    const std::lock_guard<std::mutex> lock(m_handlerLock);
    m_onChange = std::move(onChange);
}

void TDefaultPrinterWatcher::Step()
{
    std::string current;
    try {
        current = m_source.DefaultDestination();
        m_failing = false;
    } catch (const SpoolError& e) {
        // Once per outage; the last text seen stays, so an outage is no change of the default.
        if (!m_failing)
            m_log.Write(EventType::Error,
                std::string("In DefaultPrinterWatcher: Could not read Registry Key. Description: ") + e.what());
        m_failing = true;
        return;
    }
    if (!m_known) {
        m_last = current; // the first reading is the baseline
        m_known = true;
        return;
    }
    if (current == m_last)
        return;
    m_last = current;
    const std::lock_guard<std::mutex> handler(m_handlerLock);
    if (!m_onChange)
        return;
    try {
        m_onChange(current);
    } catch (const std::exception& e) {
        m_log.Write(EventType::Error, std::string("In DefaultPrinterWatcher: ") + e.what());
    }
}

} // namespace pb
