#include "app/QtPrintDialog.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

namespace pb {

std::optional<TPrintDialogChoice> QtPrintDialog::ChoosePrinter(
    const std::vector<std::string>&, const std::string& current)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!current.empty())
        printer.setPrinterName(QString::fromStdString(current));
    QPrintDialog dialog(&printer);
    // The printer and its settings are taken from the dialog: a file is not a printer of the job,
    // and the pages to print are the job's own.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (dialog.exec() != QDialog::Accepted || printer.printerName().isEmpty())
        return std::nullopt;
    TPrintDialogChoice choice;
    choice.Printer = printer.printerName().toStdString();
    choice.Copies = printer.copyCount();
    choice.Collate = printer.collateCopies();
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        choice.Duplex = 1;
        break;
    case QPrinter::DuplexLongSide:
        choice.Duplex = 2;
        break;
    case QPrinter::DuplexShortSide:
        choice.Duplex = 3;
        break;
    case QPrinter::DuplexAuto:
        break; // the printer's own
    }
    const QPageLayout layout = printer.pageLayout();
    // The page size's key is the printer's own paper name ("A4", "Letter"), as the papers list.
    if (layout.pageSize().isValid())
        choice.Paper = layout.pageSize().key().toStdString();
    choice.Orientation = layout.orientation() == QPageLayout::Landscape ? 1 : 0;
    // The tray: Qt's dialog keeps it among the driver's options, which its public interface does
    // not give back; the printer's default tray stays.
    return choice;
}

} // namespace pb
