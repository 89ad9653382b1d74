#pragma once

// The print dialog, where the user picks the printer for a job. The program shows the GUI
// toolkit's dialog (app/QtPrintDialog.h); black-box tests answer it from the scripted prompter's
// file; unit tests give a scripted choice.

#include <optional>
#include <string>
#include <vector>

namespace pb {

/// Shows a print dialog. GUI thread; modal: returns when the user has answered.
class PrintDialog {
public:
    virtual ~PrintDialog() = default;
    /// Offers printers (the installed printers' names) with current preselected; returns the
    /// name of the printer the user chose, or nothing when the user cancelled.
    virtual std::optional<std::string> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current)
        = 0;
};

/// The process-wide print dialog (not owned); null until the program entry installs one.
PrintDialog* GetPrintDialog();
/// Installs dialog (not owned; null removes it). Called at start, before any print job.
void SetPrintDialog(PrintDialog* dialog);

} // namespace pb
