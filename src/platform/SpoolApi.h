#pragma once

// What the printer backend needs from the print spooler: the installed printers, the default
// printer, an opened printer with its default settings, papers and trays, raw documents streamed
// as they are written and drawn documents handed over as one finished PDF file. The Linux
// implementation talks to CUPS (platform/linux/CupsSpoolApi.h); platform/fake/FakeSpoolApi.h
// records every call for unit tests.
//
// Thread: an object is used by one thread at a time (the GUI thread in the program); separate
// objects may be used on separate threads. Errors are SpoolError carrying the spooler's own text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb {

/// A failure the spooler reported; what() is the spooler's text, code its status number (0 when
/// it gave none).
class SpoolError : public std::runtime_error {
public:
    explicit SpoolError(const std::string& text, int code = 0)
        : std::runtime_error(text)
        , m_code(code)
    {
    }
    int Code() const { return m_code; }

private:
    int m_code;
};

/// One installed printer as the enumeration reports it.
struct TSpoolPrinterInfo {
    std::string name; ///< the queue name, used everywhere to name the printer
    std::string driver; ///< the make and model of its driver ("Local Raw Printer" for raw queues)
    std::string port; ///< the device URI, never with a user or password part
};

/// One paper (media size) of a printer. Lengths are in hundredths of a millimetre.
struct TSpoolPaper {
    std::string name; ///< the name pages use ("A4", "Letter"), else the spooler's own key
    std::string key; ///< the spooler's media key ("iso_a4_210x297mm"), sent with drawn jobs
    int width = 0;
    int length = 0;
    int left = 0, top = 0, right = 0, bottom = 0; ///< unprintable margins
};

/// One tray (media source) of a printer.
struct TSpoolBin {
    std::string name; ///< display name
    std::string keyword; ///< the spooler's keyword ("auto", "manual", "tray-1"), sent with drawn jobs
};

/// The settings a printer starts with when it is opened, and the limits that go with them.
struct TSpoolDefaults {
    std::string paperKey; ///< media key of the default paper; "" when the printer names none
    std::string bin; ///< keyword of the default tray; "" when none
    std::string sides; ///< "one-sided", "two-sided-long-edge" or "two-sided-short-edge"
    bool duplexSupported = false; ///< sides-supported holds a two-sided value
    int copies = 1; ///< default copies
    int maxCopies = 1; ///< highest number of copies a job may ask for
    int xdpi = 0, ydpi = 0; ///< the printer's default resolution; 0 when it reports none
};

/// Options of a drawn job (IPP job template attributes); empty texts are not sent.
struct TSpoolJobOptions {
    std::string media; ///< media key
    std::string mediaSource; ///< tray keyword
    std::string sides;
    int copies = 1;
    /// The job printed in grey only (print-color-mode=monochrome).
    bool monochrome = false;
    /// Several copies come out one whole copy after the other
    /// (multiple-document-handling=separate-documents-collated-copies).
    bool collate = false;
};

/// A job of the spooler as the active-job list reports it.
struct TSpoolJobInfo {
    uint32_t id = 0;
    std::string title;
    int64_t creationTime = 0; ///< seconds since the epoch (UTC); 0 when unknown
};

/// An open raw document: one spooler job receiving bytes as they are written.
class SpoolRawDocument {
public:
    virtual ~SpoolRawDocument() = default;
    /// The spooler's id of the job (above 0).
    virtual uint32_t JobId() const = 0;
    /// Hands count bytes to the spooler; true when all of them were taken. Never throws.
    virtual bool Write(const void* data, std::size_t count) = 0;
    /// Ends the document so that the job prints; false when the spooler refused it (the job then
    /// ends in a failed state of its own). A document without a byte is cancelled, so that no job
    /// is left waiting for data. Never throws.
    virtual bool Finish() = 0;
    /// Cancels the job; the document takes no more bytes. Never throws.
    virtual void Abort() = 0;
};

/// An opened printer: the counterpart of a spooler printer handle.
class SpoolPrinter {
public:
    virtual ~SpoolPrinter() = default;
    virtual const std::string& Name() const = 0;
    /// The printer's default settings as its driver reports them now. Throws SpoolError.
    virtual TSpoolDefaults Defaults() = 0;
    /// The papers of the printer, names unique; empty when it reports none. Throws SpoolError.
    virtual std::vector<TSpoolPaper> Papers() = 0;
    /// The trays of the printer; empty when it reports none. Throws SpoolError.
    virtual std::vector<TSpoolBin> Bins() = 0;
    /// Starts a raw job titled title whose bytes go to the printer unchanged. dataType is the
    /// caller's data type ("RAW", "", "XPS_PASS"); every one of them is sent as raw data. Throws
    /// SpoolError when the spooler refuses the job.
    virtual std::unique_ptr<SpoolRawDocument> StartRawDocument(const std::string& title, const std::string& dataType)
        = 0;
    /// Submits the PDF file at pdfPath as one job titled title with options; returns the job id
    /// (above 0). The file is read, not removed. Throws SpoolError when the spooler refuses it.
    virtual uint32_t SubmitDocument(
        const std::string& title, const std::string& pdfPath, const TSpoolJobOptions& options)
        = 0;
    /// Submits the file at path as it is, as one job titled title, for the spooler to recognise
    /// by its content and convert as the printer needs (application/octet-stream); of options
    /// only copies and collate are sent. Returns the job id (above 0); the file is read, not
    /// removed. Throws SpoolError when the spooler refuses the job, also when it cannot recognise
    /// or convert the file.
    virtual uint32_t SubmitFile(const std::string& title, const std::string& path, const TSpoolJobOptions& options) = 0;
};

/// The spooler.
class SpoolApi {
public:
    virtual ~SpoolApi() = default;
    /// Every printer the spooler has, in its own order. Throws SpoolError.
    virtual std::vector<TSpoolPrinterInfo> EnumPrinters() = 0;
    /// The queue of the user's default printer, "" when there is none or it cannot be learnt.
    /// Never throws.
    virtual std::string DefaultPrinterName() = 0;
    /// Opens the printer named name. Throws SpoolError when it does not exist or cannot be reached.
    virtual std::unique_ptr<SpoolPrinter> OpenPrinter(const std::string& name) = 0;
    /// This user's jobs that have not ended yet, on every printer. Throws SpoolError.
    virtual std::vector<TSpoolJobInfo> ActiveJobs() = 0;
};

} // namespace pb
