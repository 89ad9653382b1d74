#pragma once

// Turns on the process-wide printer object. A drawn document is open on it from BeginDoc to
// EndDoc or Abort; a long one (a text of many pages, a TIF of many frames, a PDF of thousands of
// pages) would hold every other page for as long as it draws. So between sheets the job lets the
// GUI thread serve its queued events for a short bounded turn once kServeInterval has passed
// since the document began or since its last turn (ServeTurn, which TPrinter calls); so do the
// long stretches of a job just before its document, while the job holds the printer object.
//
// Nothing else may use the printer object during such a turn: it holds the open document (or the
// job's selection), with its printer and settings. Work that would use it (print jobs and groups,
// the paper and tray questions) goes through RunWhenPrinterFree: while the object is busy it
// waits its turn, queued, and starts in order from an event posted once the document (or the
// hold) has ended, never inside a nested wait of its own. The printer lists only read the names,
// and the printers watcher only marks the list changed (it is read again once the printer object
// is free), so neither needs to wait. The longer waits of a document (a PDF's opening and letting
// go, the placing of its pages, the hand-over of a large written file to the spooler) run on a
// thread of their own (RunOnWorker) under the same rule.
//
// Thread: the GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace pb {

class TPrinter;

/// How long a drawn document draws before the GUI thread serves a turn between its sheets: short
/// enough that another page's request waits less than 50 ms with the page drawn meanwhile.
inline constexpr std::chrono::milliseconds kServeInterval { 20 };
/// The longest a turn goes on serving events that are queued already; it never waits for more.
inline constexpr std::chrono::milliseconds kServeTurn { 10 };

/// Notes that printer began a document (the first turn comes kServeInterval later).
void DocumentBegan(TPrinter& printer);
/// Serves one turn when kServeInterval has passed since the last one (or since the document or
/// the hold began), while printer's document is open or printer is held (TPrinterHold); only for
/// the process-wide printer object on the thread of a Qt application. TPrinter calls it between
/// sheets; a job's long stretches without a document (a text's layout) call it while they hold
/// the printer. Afterwards the printer object is as the job left it: nothing can change it
/// meanwhile, since whatever would waits; otherwise (never expected) throws EPrinter "The printer
/// was changed while the document was drawn".
void ServeTurn(TPrinter& printer);
/// Notes that printer's document ended: the work waiting for it starts from a posted event.
void DocumentEnded(TPrinter& printer);

/// Holds the process-wide printer object for a stretch of a job that serves turns before its
/// document is open (ServeTurn): work that would use the printer object waits meanwhile, as while
/// a document is open. Holds nest; a hold of another printer object does nothing.
class TPrinterHold {
public:
    explicit TPrinterHold(TPrinter& printer);
    ~TPrinterHold();
    TPrinterHold(const TPrinterHold&) = delete;
    TPrinterHold& operator=(const TPrinterHold&) = delete;

private:
    bool m_held;
};

/// Whether printer is the process-wide object with a document open on it or held by a job: its
/// list is not read again then (TPrinter::UpdatePrinters), which would select its printer afresh.
bool PrinterInUse(const TPrinter& printer);

/// Whether work on the process-wide printer object must wait its turn: a document is open on it,
/// a job holds it, or earlier work waits.
bool PrinterBusy();

/// Whether work asked for now waits its turn (RunWhenPrinterFree queues it): the printer object is
/// busy and the GUI thread is a Qt application's.
bool MustWaitForPrinter();

/// A place in the printer object's queue. Destroying it withdraws a start that has not run.
class TPrinterWait {
public:
    explicit TPrinterWait(uint64_t ticket)
        : m_ticket(ticket)
    {
    }
    ~TPrinterWait();
    TPrinterWait(const TPrinterWait&) = delete;
    TPrinterWait& operator=(const TPrinterWait&) = delete;

private:
    uint64_t m_ticket;
};

/// Queues start to run once the printer object is free, after everything queued before it, from
/// an event of the GUI thread's own loop (posted when the document ends, or at once when none is
/// open). start reports its own failures; an exception that leaves it is dropped.
[[nodiscard]] std::unique_ptr<TPrinterWait> WaitForPrinter(std::function<void()> start);

/// Runs start now when the printer object is free, or without a Qt application (no turns are
/// served then); otherwise queues it (WaitForPrinter) into wait. The entry of the operations that
/// use the printer object.
void RunWhenPrinterFree(std::unique_ptr<TPrinterWait>& wait, std::function<void()> start);

} // namespace pb
