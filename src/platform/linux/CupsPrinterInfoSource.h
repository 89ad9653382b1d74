#pragma once

// The printer and job descriptions over libcups: one CUPS-Get-Printers request for the printers
// (their papers, when asked for, and the capabilities of a printer from one Get-Printer-Attributes
// request per printer for the destination's information, as the printer object reads them), one
// Get-Jobs request with which-jobs=all for the jobs, one Get-Job-Attributes request for one job, and the user's default
// destination as cupsGetNamedDest finds it (LPDEST, PRINTER, the user's lpoptions, the server's default). Setting the
// default writes the user's lpoptions (cupsSetDests2), never the server's default.
//
// Thread: any thread; every call opens a connection of its own.

#include "platform/PrinterInfoSource.h"

namespace pb {

class CupsPrinterInfoSource : public PrinterInfoSource {
public:
    std::vector<TSpoolPrinterSnapshot> Printers(bool withPapers) override;
    std::vector<std::optional<TSpoolCapabilities>> Capabilities(const std::vector<std::string>& queues) override;
    std::vector<TSpoolJobSnapshot> Jobs() override;
    std::optional<TSpoolJobSnapshot> Job(uint32_t id) override;
    std::string DefaultPrinterName() override;
    std::string DefaultDestination() override;
    bool SetDefaultPrinterName(const std::string& queue) override;
};

} // namespace pb
