#pragma once

#include "prompts/PrintDialog.h"

namespace pb {

/// The GUI toolkit's print dialog (QPrintDialog over the CUPS printers), without printing to a
/// file or page ranges: the printer with its copies, collation, duplex, paper and orientation.
/// GUI thread; needs a QApplication.
class QtPrintDialog : public PrintDialog {
public:
    std::optional<TPrintDialogChoice> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override;
};

} // namespace pb
