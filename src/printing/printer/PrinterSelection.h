#pragma once

// What a print job has set on the printer object, and the one way a job waits while the GUI
// thread serves other work: other pages' jobs and questions, and the printer list's refresh, may
// then select other printers and settings on the same process-wide object, so after every such
// wait (a prompt, a dialog, a conversion, a retried open) the job's printer is selected afresh
// with every setting of the job before the job goes on.
//
// Thread: the GUI thread, like the printer object.

#include "printing/printer/AppPrinters.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace pb {

/// What a printer object has selected for a job: the printer, its orientation, paper, tray,
/// duplex and copies, the job options (title, raw mode and raw data type, grey, collation).
/// Unset members are not part of the selection.
struct TPrinterSelection {
    /// Notes printer's selection; nothing while a document is open. The printer and its settings
    /// only when printers are installed; what cannot be read (a printer that cannot be opened
    /// now) is not noted.
    static TPrinterSelection Of(TPrinter& printer);
    /// Selects again on printer what was noted: the printer afresh (TPrinter::SelectForJob), so
    /// that nothing else stays in force, then every setting. Raises the printer layer's error
    /// when something cannot be selected again (the printer gone, its paper no longer offered).
    void Select(TPrinter& printer) const;
    /// The same, skipping every step that fails (all the settings when the printer cannot be
    /// selected); never raises.
    void PutBack(TPrinter& printer) const noexcept;

    /// Runs wait, during which the GUI thread may serve other work, and then selects this again
    /// (Select) before it returns wait's result. An exception of wait goes on as it is, and
    /// nothing is selected then: the job ends with it.
    template <typename Wait> decltype(auto) Across(TPrinter& printer, Wait&& wait) const
    {
        if constexpr (std::is_void_v<decltype(wait())>) {
            std::forward<Wait>(wait)();
            Select(printer);
        } else {
            decltype(auto) result = std::forward<Wait>(wait)();
            Select(printer);
            return result;
        }
    }

    std::optional<std::string> Name, Paper, Bin, Title, RawDataType;
    std::optional<TPrinterOrientation> Orientation;
    std::optional<TDuplexOption> Duplex;
    std::optional<int32_t> Copies;
    std::optional<bool> RawMode, Monochrome, Collate;

private:
    /// Runs each step of selecting the settings again through run.
    void SelectSettings(TPrinter& printer, const std::function<void(const std::function<void()>&)>& run) const;
};

/// Runs wait, a stretch of a print job in which the GUI thread serves other work, with the job's
/// printer and settings as printer holds them now selected again afterwards
/// (TPrinterSelection::Of, then Across). Every such wait of a job goes through here.
template <typename Wait> decltype(auto) WaitKeepingSelection(TPrinter& printer, Wait&& wait)
{
    return TPrinterSelection::Of(printer).Across(printer, std::forward<Wait>(wait));
}

/// Keeps the selection of a printer object across a stretch of code that selects other printers:
/// the constructor notes it (TPrinterSelection::Of), the destructor puts it back and never raises.
/// GUI thread; printer must outlive the keeper.
class TPrinterSelectionKeeper {
public:
    explicit TPrinterSelectionKeeper(TPrinter& printer);
    ~TPrinterSelectionKeeper();
    TPrinterSelectionKeeper(const TPrinterSelectionKeeper&) = delete;
    TPrinterSelectionKeeper& operator=(const TPrinterSelectionKeeper&) = delete;

private:
    TPrinter& m_printer;
    TPrinterSelection m_selection;
};

} // namespace pb
