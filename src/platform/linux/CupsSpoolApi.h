#pragma once

// The spooler interface over libcups, talking to the server that cupsServer() names (CUPS_SERVER,
// client.conf, else the local socket): the queues of one CUPS-Get-Printers request, the default
// destination as cupsGetNamedDest finds it (LPDEST, PRINTER, lpoptions, the server's default),
// papers, trays and defaults from the destination's information (cupsCopyDestInfo), raw jobs
// streamed as application/vnd.cups-raw with no options, drawn jobs as one PDF with media,
// media-source, sides and copies (collated when asked), other files as they are
// (application/octet-stream, typed and filtered by the server) with copies only.
//
// Thread: one object per thread. libcups keeps its last error per thread, and a connection that
// streams a document is busy until the document ends, so every document has a connection of its
// own and cancelling uses yet another.

#include "platform/SpoolApi.h"

#include <memory>

typedef struct _http_s http_t;

namespace pb {

class CupsSpoolApi : public SpoolApi {
public:
    CupsSpoolApi();
    ~CupsSpoolApi() override;
    CupsSpoolApi(const CupsSpoolApi&) = delete;
    CupsSpoolApi& operator=(const CupsSpoolApi&) = delete;

    std::vector<TSpoolPrinterInfo> EnumPrinters() override;
    std::string DefaultPrinterName() override;
    std::unique_ptr<SpoolPrinter> OpenPrinter(const std::string& name) override;
    /// cupsGetJobs2 for this user's (cupsUser) active jobs.
    std::vector<TSpoolJobInfo> ActiveJobs() override;

private:
    /// The object's connection for queries, made on first use. Throws SpoolError.
    http_t* Connection();

    http_t* m_http = nullptr;
};

} // namespace pb
