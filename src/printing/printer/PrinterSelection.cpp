#include "printing/printer/PrinterSelection.h"

namespace pb {

namespace {

/// Runs one step of putting a selection back; a failure leaves that setting as it is.
void Try(const std::function<void()>& step) noexcept
{
    try {
        step();
    } catch (const std::exception&) {
        // Nothing better is left: the next user of the printer object selects what it needs.
    }
}

void Run(const std::function<void()>& step)
{
    step();
}

} // namespace

TPrinterSelection TPrinterSelection::Of(TPrinter& printer)
{
    TPrinterSelection s;
    if (printer.Printing())
        return s;
    s.Title = printer.Title();
    s.RawMode = printer.RawMode();
    s.RawDataType = printer.RawDataType();
    s.Monochrome = printer.Monochrome;
    s.Collate = printer.Collate;
    if (printer.Printers().Empty())
        return s;
    s.Name = printer.PrinterName();
    Try([&] { s.Orientation = printer.Orientation(); });
    Try([&] { s.Paper = printer.PaperSize().PaperName(); });
    Try([&] { s.Bin = printer.BinName(); });
    Try([&] { s.Duplex = printer.GetDuplex(); });
    Try([&] { s.Copies = printer.Copies(); });
    return s;
}

void TPrinterSelection::SelectSettings(
    TPrinter& printer, const std::function<void(const std::function<void()>&)>& run) const
{
    run([&] {
        if (RawMode && printer.RawMode() != *RawMode)
            printer.SetRawMode(*RawMode);
    });
    if (RawDataType)
        printer.SetRawDataType(*RawDataType);
    if (Title)
        printer.SetTitle(*Title);
    if (Monochrome)
        printer.Monochrome = *Monochrome;
    if (Collate)
        printer.Collate = *Collate;
    // The orientation before the duplex: the duplex noted is the one of that orientation.
    run([&] {
        if (Orientation && printer.Orientation() != *Orientation)
            printer.SetOrientation(*Orientation);
    });
    run([&] {
        if (Paper && printer.PaperSize().PaperName() != *Paper)
            printer.PaperSize().SetPaperName(*Paper);
    });
    run([&] {
        if (Bin && !Bin->empty() && printer.BinName() != *Bin)
            printer.SetBinName(*Bin);
    });
    run([&] {
        if (Duplex && printer.GetDuplex() != *Duplex)
            printer.SetDuplex(*Duplex);
    });
    run([&] {
        if (Copies && printer.Copies() != *Copies)
            printer.SetCopies(*Copies);
    });
}

void TPrinterSelection::Select(TPrinter& printer) const
{
    if (Name)
        printer.SelectForJob(*Name);
    SelectSettings(printer, Run);
}

void TPrinterSelection::PutBack(TPrinter& printer) const noexcept
{
    if (printer.Printing())
        return;
    try {
        if (Name)
            printer.SelectForJob(*Name);
    } catch (const std::exception&) {
        // The settings were that printer's: they are not for another one.
        return;
    }
    SelectSettings(printer, Try);
}

TPrinterSelectionKeeper::TPrinterSelectionKeeper(TPrinter& printer)
    : m_printer(printer)
    , m_selection(TPrinterSelection::Of(printer))
{
}

TPrinterSelectionKeeper::~TPrinterSelectionKeeper()
{
    m_selection.PutBack(m_printer);
}

} // namespace pb
