#pragma once

// The print dialog, where the user picks the printer for a job and the settings the dialog
// offers. The program shows the GUI toolkit's dialog (app/QtPrintDialog.h); black-box tests answer
// it from the scripted prompter's file; unit tests give a scripted choice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pb {

/// What the user chose in the print dialog: the printer, and the settings of it the dialog
/// offered. A setting left unset stays the printer's default.
struct TPrintDialogChoice {
    std::string Printer {};
    std::optional<int32_t> Copies {};
    /// Several copies one whole copy after the other.
    std::optional<bool> Collate {};
    /// 1 one-sided, 2 two-sided on the long edge, 3 on the short edge.
    std::optional<int32_t> Duplex {};
    /// A paper name of the printer ("A4", "Letter").
    std::optional<std::string> Paper {};
    /// 0 portrait, 1 landscape.
    std::optional<int32_t> Orientation {};
    /// A tray name of the printer.
    std::optional<std::string> Tray {};

    bool operator==(const TPrintDialogChoice&) const = default;
};

/// Shows a print dialog. GUI thread; modal: returns when the user has answered (other work of
/// the GUI thread may run meanwhile).
class PrintDialog {
public:
    virtual ~PrintDialog() = default;
    /// Offers printers (the installed printers' names) with current preselected; returns the
    /// user's choice, or nothing when the user cancelled.
    virtual std::optional<TPrintDialogChoice> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current)
        = 0;
};

/// The process-wide print dialog (not owned); null until the program entry installs one.
PrintDialog* GetPrintDialog();
/// Installs dialog (not owned; null removes it). Called at start, before any print job.
void SetPrintDialog(PrintDialog* dialog);

} // namespace pb
