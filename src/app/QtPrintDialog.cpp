#include "app/QtPrintDialog.h"

#include <QPrintDialog>
#include <QPrinter>

namespace pb {

std::optional<std::string> QtPrintDialog::ChoosePrinter(const std::vector<std::string>&, const std::string& current)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!current.empty())
        printer.setPrinterName(QString::fromStdString(current));
    QPrintDialog dialog(&printer);
    // Only the printer is taken from the dialog: a file is not a printer of the job.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (dialog.exec() != QDialog::Accepted || printer.printerName().isEmpty())
        return std::nullopt;
    return printer.printerName().toStdString();
}

} // namespace pb
