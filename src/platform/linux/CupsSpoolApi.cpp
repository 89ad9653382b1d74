#include "platform/linux/CupsSpoolApi.h"

#include "platform/linux/CupsSupport.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pb {

namespace {

using cups::Connect;
using cups::DestPtr;
using cups::HttpPtr;
using cups::LastError;
using cups::Text;

/// Cancels job on a connection of its own (the document's connection may still be streaming).
void CancelJob(const std::string& queue, int job)
{
    try {
        HttpPtr http(Connect());
        // The final 0 cancels the job without purging its record. The result is ignored, since the
        // callers already have an outcome of their own to report.
        cupsCancelJob2(http.get(), queue.c_str(), job, 0);
    } catch (const SpoolError&) {
        // The job then ends on its own: the server drops a job without a document.
    }
}

// libcups reports HTTP_STATUS_CONTINUE while the server is ready for more document data; another
// status means that the transfer has stopped.
bool Continue(http_status_t status)
{
    return status == HTTP_STATUS_CONTINUE;
}

/// A raw job streamed over its own connection.
class CupsRawDocument : public SpoolRawDocument {
public:
    CupsRawDocument(std::string queue, HttpPtr http, int job)
        : m_queue(std::move(queue))
        , m_http(std::move(http))
        , m_job(job)
    {
    }
    ~CupsRawDocument() override
    {
        if (m_http && !m_done)
            Abort();
    }

    uint32_t JobId() const override { return static_cast<uint32_t>(m_job); }

    // A failed write does not end the document: m_done stays false, so Abort or the destructor can
    // still cancel the job. m_bytes counts accepted data only, and Finish uses it to detect an
    // empty document.
    bool Write(const void* data, std::size_t count) override
    {
        if (m_done || !m_http)
            return false;
        if (count == 0)
            return true;
        if (!Continue(cupsWriteRequestData(m_http.get(), static_cast<const char*>(data), count)))
            return false;
        m_bytes += count;
        return true;
    }

    // Works once; a second call, or one after Abort, returns false. m_done is set first so that
    // the destructor does not cancel a job that was handed over. An empty document gives true
    // although its job is cancelled.
    bool Finish() override
    {
        if (m_done)
            return false;
        m_done = true;
        if (m_bytes == 0) {
            // The server answers an empty document with "No file in print request." and holds
            // the job; cancelling gives it a definite end instead.
            m_http.reset();
            CancelJob(m_queue, m_job);
            return true;
        }
        const ipp_status_t status = cupsFinishDocument(m_http.get(), m_queue.c_str());
        m_http.reset();
        return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }

    void Abort() override
    {
        if (m_done)
            return;
        m_done = true;
        // The stream is closed before the cancel, as the server may still be waiting for data on
        // it.
        m_http.reset();
        CancelJob(m_queue, m_job);
    }

private:
    std::string m_queue;
    HttpPtr m_http;
    int m_job;
    std::size_t m_bytes = 0;
    bool m_done = false;
};

class CupsPrinter : public SpoolPrinter {
public:
    CupsPrinter(http_t* http, DestPtr dest)
        : m_http(http)
        , m_dest(std::move(dest))
        , m_name(m_dest->name)
    {
    }
    ~CupsPrinter() override
    {
        if (m_info)
            cupsFreeDestInfo(m_info);
    }

    const std::string& Name() const override { return m_name; }

    TSpoolDefaults Defaults() override
    {
        cups_dinfo_t* info = Info();
        TSpoolDefaults d;
        d.paperKey = Option("media");
        if (d.paperKey.empty())
            d.paperKey = DefaultValue("media");
        if (d.paperKey.empty()) {
            cups_size_t size {};
            if (cupsGetDestMediaDefault(m_http, m_dest.get(), info, CUPS_MEDIA_FLAGS_DEFAULT, &size))
                d.paperKey = size.media;
        }
        d.bin = Option("media-source");
        if (d.bin.empty())
            d.bin = DefaultValue("media-source");
        d.sides = Option("sides");
        if (d.sides.empty())
            d.sides = DefaultValue("sides");
        if (d.sides.empty())
            d.sides = CUPS_SIDES_ONE_SIDED;
        d.duplexSupported = cups::DestTwoSided(m_http, m_dest.get(), info);
        if (ipp_attribute_t* copies = cupsFindDestDefault(m_http, m_dest.get(), info, "copies"))
            d.copies = ippGetInteger(copies, 0);
        if (ipp_attribute_t* copies = cupsFindDestSupported(m_http, m_dest.get(), info, "copies")) {
            int upper = 1;
            if (ippGetValueTag(copies) == IPP_TAG_RANGE)
                ippGetRange(copies, 0, &upper);
            else if (ippGetValueTag(copies) == IPP_TAG_INTEGER)
                upper = ippGetInteger(copies, 0);
            d.maxCopies = upper;
        }
        cups::DestResolution(m_http, m_dest.get(), info, d.xdpi, d.ydpi);
        return d;
    }

    std::vector<TSpoolPaper> Papers() override { return cups::DestPapers(m_http, m_dest.get(), Info()); }

    std::vector<TSpoolBin> Bins() override { return cups::DestBins(m_http, m_dest.get(), Info()); }

    std::unique_ptr<SpoolRawDocument> StartRawDocument(
        const std::string& title, const std::string& /*dataType*/) override
    {
        // Every data type goes as raw data, and with no options: the caller repeats the data per
        // copy, and the server would repeat it again.
        HttpPtr http(Connect());
        const int job = cupsCreateJob(http.get(), m_name.c_str(), title.c_str(), 0, nullptr);
        if (job <= 0)
            throw LastError();
        if (!Continue(cupsStartDocument(http.get(), m_name.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1))) {
            const SpoolError error = LastError();
            http.reset();
            CancelJob(m_name, job);
            throw error;
        }
        return std::make_unique<CupsRawDocument>(m_name, std::move(http), job);
    }

    uint32_t SubmitDocument(
        const std::string& title, const std::string& pdfPath, const TSpoolJobOptions& options) override
    {
        cups_option_t* jobOptions = nullptr;
        int count = 0;
        if (!options.media.empty())
            count = cupsAddOption("media", options.media.c_str(), count, &jobOptions);
        if (!options.mediaSource.empty())
            count = cupsAddOption("media-source", options.mediaSource.c_str(), count, &jobOptions);
        if (!options.sides.empty())
            count = cupsAddOption("sides", options.sides.c_str(), count, &jobOptions);
        count = AddCopies(options, count, &jobOptions);
        count = cupsAddOption("print-scaling", "none", count, &jobOptions);
        if (options.monochrome)
            count = cupsAddOption("print-color-mode", "monochrome", count, &jobOptions);
        return SendFile(title, pdfPath, CUPS_FORMAT_PDF, count, jobOptions);
    }

    // The order matters: send the job held, read the detected type, compare it with the queue's
    // formats, and release it last. A text/plain file passes when the queue lists text/plain. A
    // step that fails sets refusal, which cancels the job and is thrown.
    uint32_t SubmitFile(const std::string& title, const std::string& path, const TSpoolJobOptions& options) override
    {
        // The server types the file by its content (its mime.types rules). The job is held until
        // that type is known to be one the queue prints: a file the server cannot type would go
        // to the printer as raw bytes (Debian's mime.convs sends application/octet-stream raw),
        // and one it cannot convert would fail only once the job runs.
        cups_option_t* jobOptions = nullptr;
        int count = AddCopies(options, 0, &jobOptions);
        count = cupsAddOption("job-hold-until", "indefinite", count, &jobOptions);
        const uint32_t job = SendFile(title, path, CUPS_FORMAT_AUTO, count, jobOptions);
        std::string refusal;
        const std::string type = JobText(static_cast<int>(job), "document-format-detected");
        // CUPS_FORMAT_AUTO is application/octet-stream, the type of unknown content, so getting it
        // back means that detection found nothing better.
        if (type.empty() || type == CUPS_FORMAT_AUTO)
            refusal = "the print server does not know this kind of file";
        else if (!SupportsFormat(type))
            refusal = "the printer cannot print files of the type " + type;
        else if (!JobRequest(IPP_OP_RELEASE_JOB, static_cast<int>(job)))
            refusal = LastError().what();
        // The text is complete before CancelJob runs, so the reason for a failed release is not
        // replaced by the outcome of the cancel.
        if (!refusal.empty()) {
            CancelJob(m_name, static_cast<int>(job));
            throw SpoolError(refusal);
        }
        return job;
    }

private:
    /// A request about one job of this user's on the object's connection, with attributes asked for
    /// when requested is given; the response (the caller deletes it), null when it failed.
    ipp_t* DoJobRequest(ipp_op_t operation, int job, const char* requested)
    {
        ipp_t* request = ippNewRequest(operation);
        const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        if (requested)
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, requested);
        // cupsDoRequest frees the request. An answer with an error status becomes null below, so
        // callers have one thing to test, and LastError can still tell the reason.
        ipp_t* response = cupsDoRequest(m_http, request, "/jobs/");
        if (response && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            ippDelete(response);
            return nullptr;
        }
        return response;
    }
    bool JobRequest(ipp_op_t operation, int job)
    {
        ipp_t* response = DoJobRequest(operation, job, nullptr);
        ippDelete(response);
        return response != nullptr;
    }
    /// A text attribute of a job; "" when it has none.
    std::string JobText(int job, const char* name)
    {
        // A failed request gives "" as well, which SubmitFile takes for an unknown type and
        // refuses.
        ipp_t* response = DoJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job, name);
        ipp_attribute_t* attr = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr;
        std::string value = attr ? Text(ippGetString(attr, 0, nullptr)) : std::string();
        ippDelete(response);
        return value;
    }
    // A queue that reports no formats counts as supporting none, so SubmitFile refuses the file.
    bool SupportsFormat(const std::string& type)
    {
        ipp_attribute_t* formats = cupsFindDestSupported(m_http, m_dest.get(), Info(), "document-format");
        return formats && ippContainsString(formats, type.c_str());
    }

    static int AddCopies(const TSpoolJobOptions& options, int count, cups_option_t** jobOptions)
    {
        count = cupsAddIntegerOption("copies", options.copies < 1 ? 1 : options.copies, count, jobOptions);
        if (options.collate)
            count
                = cupsAddOption("multiple-document-handling", "separate-documents-collated-copies", count, jobOptions);
        return count;
    }

    /// Creates a job with the options (freed here), sends the file at path as its one document
    /// in format and returns the job's id. A job whose document the server refuses is cancelled.
    uint32_t SendFile(
        const std::string& title, const std::string& path, const char* format, int count, cups_option_t* jobOptions)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            cupsFreeOptions(count, jobOptions);
            throw SpoolError(std::string("Cannot read the document: ") + std::strerror(errno));
        }
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } closer { fd };

        HttpPtr http(Connect());
        const int job = cupsCreateJob(http.get(), m_name.c_str(), title.c_str(), count, jobOptions);
        cupsFreeOptions(count, jobOptions);
        if (job <= 0)
            throw LastError();
        bool sent = Continue(cupsStartDocument(http.get(), m_name.c_str(), job, title.c_str(), format, 1));
        char buffer[64 * 1024];
        while (sent) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                sent = n == 0;
                break;
            }
            sent = Continue(cupsWriteRequestData(http.get(), buffer, static_cast<std::size_t>(n)));
        }
        if (!sent || cupsFinishDocument(http.get(), m_name.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            const SpoolError error = LastError();
            http.reset();
            CancelJob(m_name, job);
            throw error;
        }
        return static_cast<uint32_t>(job);
    }

    // Loaded on first use and kept until the destructor, so later answers rest on the same
    // information. After a failure m_info stays null and the next call tries again.
    cups_dinfo_t* Info()
    {
        if (!m_info) {
            m_info = cupsCopyDestInfo(m_http, m_dest.get());
            if (!m_info)
                throw LastError();
        }
        return m_info;
    }
    /// An option of the destination (lpoptions, or the user's instance).
    std::string Option(const char* name) const
    {
        return Text(cupsGetOption(name, m_dest->num_options, m_dest->options));
    }
    /// The printer's default of a job attribute as text ("" when it has none).
    std::string DefaultValue(const char* name)
    {
        ipp_attribute_t* attr = cupsFindDestDefault(m_http, m_dest.get(), Info(), name);
        if (!attr)
            return {};
        // Takes text only: a default that is an integer or a collection counts as none.
        const ipp_tag_t tag = ippGetValueTag(attr);
        if (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME && tag != IPP_TAG_NAMELANG && tag != IPP_TAG_TEXT)
            return {};
        return Text(ippGetString(attr, 0, nullptr));
    }

    http_t* m_http;
    DestPtr m_dest;
    std::string m_name;
    cups_dinfo_t* m_info = nullptr;
};

} // namespace

CupsSpoolApi::CupsSpoolApi() = default;

CupsSpoolApi::~CupsSpoolApi()
{
    if (m_http)
        httpClose(m_http);
}

// Connects on the first call and keeps the connection for the life of the object. m_http has no
// lock, so calls on one object must not overlap.
http_t* CupsSpoolApi::Connection()
{
    if (!m_http)
        m_http = Connect();
    return m_http;
}

std::vector<TSpoolPrinterInfo> CupsSpoolApi::EnumPrinters()
{
    static const char* const attributes[] = { "printer-name", "printer-make-and-model", "device-uri" };
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
        static_cast<int>(sizeof attributes / sizeof attributes[0]), nullptr, attributes);
    ipp_t* response = cupsDoRequest(Connection(), request, "/");
    if (!response)
        throw LastError();
    std::vector<TSpoolPrinterInfo> printers;
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        throw LastError();
    }
    TSpoolPrinterInfo current;
    auto flush = [&] {
        if (!current.name.empty())
            printers.push_back(current);
        current = {};
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (!name) { // a group separator: the next printer begins
            flush();
            continue;
        }
        if (!std::strcmp(name, "printer-name"))
            current.name = Text(ippGetString(attr, 0, nullptr));
        else if (!std::strcmp(name, "printer-make-and-model"))
            current.driver = Text(ippGetString(attr, 0, nullptr));
        else if (!std::strcmp(name, "device-uri"))
            current.port = Text(ippGetString(attr, 0, nullptr));
    }
    flush();
    ippDelete(response);
    return printers;
}

// Empty when there is no default and also when the server cannot be reached.
std::string CupsSpoolApi::DefaultPrinterName()
{
    try {
        DestPtr dest(cupsGetNamedDest(Connection(), nullptr, nullptr));
        if (!dest)
            return {};
        // An instance ("queue/instance") prints on its queue, which is what the list holds.
        return dest->name;
    } catch (const SpoolError&) {
        return {};
    }
}

// An unknown name throws, so the returned pointer is not null. The null instance asks for the
// queue itself and not for one of its instances.
std::unique_ptr<SpoolPrinter> CupsSpoolApi::OpenPrinter(const std::string& name)
{
    DestPtr dest(cupsGetNamedDest(Connection(), name.c_str(), nullptr));
    if (!dest)
        throw LastError();
    return std::make_unique<CupsPrinter>(Connection(), std::move(dest));
}

std::vector<TSpoolJobInfo> CupsSpoolApi::ActiveJobs()
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(Connection(), &jobs, nullptr, 1, CUPS_WHICHJOBS_ACTIVE);
    if (count < 0)
        throw LastError();
    std::vector<TSpoolJobInfo> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (jobs[i].id > 0)
            result.push_back({ static_cast<uint32_t>(jobs[i].id), Text(jobs[i].title),
                static_cast<int64_t>(jobs[i].creation_time) });
    cupsFreeJobs(count, jobs);
    return result;
}

} // namespace pb
