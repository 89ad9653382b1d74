#pragma once

#include "prompts/PrintDialog.h"

namespace pb {

/// The GUI toolkit's print dialog (QPrintDialog over the CUPS printers), without printing to a
/// file. GUI thread; needs a QApplication.
class QtPrintDialog : public PrintDialog {
public:
    std::optional<std::string> ChoosePrinter(
        const std::vector<std::string>& printers, const std::string& current) override;
};

} // namespace pb
