#include "printing/printer/PrinterTurns.h"

#include "printing/printer/AppPrinters.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <deque>
#include <utility>

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

struct TQueued {
    uint64_t ticket = 0;
    std::function<void()> start;
};

struct TTurns {
    Clock::time_point lastServe;
    std::deque<TQueued> queue;
    uint64_t nextTicket = 0;
    int holds = 0;
    bool drainPosted = false;
};

TTurns& Turns()
{
    // Never destroyed: a handler freed late at exit still withdraws its place safely.
    static TTurns* const turns = new TTurns;
    return *turns;
}

bool OnApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool DocumentOpen()
{
    return Printer && Printer->Printing();
}

bool InUse()
{
    return DocumentOpen() || Turns().holds > 0;
}

void Drain();

void PostDrain()
{
    TTurns& turns = Turns();
    if (turns.drainPosted || turns.queue.empty() || !OnApplicationThread())
        return;
    turns.drainPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &Drain, Qt::QueuedConnection);
}

/// Starts the queued work in order while no document is open and no job holds the printer
/// object. A start that serves turns leaves the rest queued; its document's end (or its hold's)
/// posts the next drain.
void Drain()
{
    TTurns& turns = Turns();
    turns.drainPosted = false;
    while (!turns.queue.empty() && !InUse()) {
        const std::function<void()> start = std::move(turns.queue.front().start);
        turns.queue.pop_front();
        try {
            start();
        } catch (...) {
            // The work has reported its own failure; nothing here can tell it better.
        }
    }
}

} // namespace

void DocumentBegan(TPrinter& printer)
{
    // A document begun under a hold goes on counting from the hold's last turn.
    if (&printer == Printer && Turns().holds == 0)
        Turns().lastServe = Clock::now();
}

void ServeTurn(TPrinter& printer)
{
    TTurns& turns = Turns();
    if (&printer != Printer || !InUse() || !OnApplicationThread())
        return;
    if (Clock::now() - turns.lastServe < kServeInterval)
        return;
    const uint64_t selection = printer.SelectionSerial();
    const bool printing = printer.Printing();
    // Only what is queued already, for a bounded time: a turn never waits for further events, so
    // a nested turn (last in, first out) ends soon too.
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(kServeTurn.count()));
    turns.lastServe = Clock::now();
    if (printer.Printing() != printing || printer.SelectionSerial() != selection)
        throw EPrinter("The printer was changed while the document was drawn");
}

void DocumentEnded(TPrinter& printer)
{
    if (&printer == Printer && Turns().holds == 0)
        PostDrain();
}

TPrinterHold::TPrinterHold(TPrinter& printer)
    : m_held(&printer == Printer)
{
    if (!m_held)
        return;
    TTurns& turns = Turns();
    if (turns.holds++ == 0 && !printer.Printing())
        turns.lastServe = Clock::now();
}

TPrinterHold::~TPrinterHold()
{
    if (m_held && --Turns().holds == 0 && !DocumentOpen())
        PostDrain();
}

bool PrinterInUse(const TPrinter& printer)
{
    return &printer == Printer && InUse();
}

bool PrinterBusy()
{
    return InUse() || !Turns().queue.empty();
}

TPrinterWait::~TPrinterWait()
{
    std::deque<TQueued>& queue = Turns().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (it->ticket == m_ticket) {
            queue.erase(it);
            return;
        }
}

std::unique_ptr<TPrinterWait> WaitForPrinter(std::function<void()> start)
{
    TTurns& turns = Turns();
    const uint64_t ticket = ++turns.nextTicket;
    turns.queue.push_back({ ticket, std::move(start) });
    if (!InUse())
        PostDrain();
    return std::make_unique<TPrinterWait>(ticket);
}

bool MustWaitForPrinter()
{
    return PrinterBusy() && OnApplicationThread();
}

void RunWhenPrinterFree(std::unique_ptr<TPrinterWait>& wait, std::function<void()> start)
{
    if (MustWaitForPrinter()) {
        wait = WaitForPrinter(std::move(start));
        return;
    }
    start();
}

} // namespace pb
