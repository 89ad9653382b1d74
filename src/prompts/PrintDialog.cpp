/*
 * Keeps one process-wide print dialog pointer in an atomic, without owning the dialog.
 */
#include "prompts/PrintDialog.h"

#include <atomic>

namespace pb {

namespace {
std::atomic<PrintDialog*> g_printDialog { nullptr };
} // namespace

PrintDialog* GetPrintDialog()
{
    return g_printDialog.load();
}

void SetPrintDialog(PrintDialog* dialog)
{
    g_printDialog.store(dialog);
}

} // namespace pb
