#include "platform/linux/CupsPrinterInfoSource.h"

#include "platform/linux/CupsSupport.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <strings.h>
#include <thread>

namespace pb {

namespace {

using cups::Connect;
using cups::DestPtr;
using cups::HttpPtr;
using cups::IppPtr;
using cups::LastError;
using cups::Text;

/// The attributes of one printer or job of a response, by name.
using TAttributes = std::map<std::string, ipp_attribute_t*>;

/// Sends request (consumed) and calls fn for each printer or job group of the answer. "Not
/// found" is an empty answer (no printers, no jobs). Throws SpoolError.
void ForEachGroup(http_t* http, ipp_t* request, const char* resource, const std::function<void(const TAttributes&)>& fn)
{
    IppPtr response(cupsDoRequest(http, request, resource));
    if (!response)
        throw LastError();
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            return;
        throw LastError();
    }
    TAttributes group;
    ipp_tag_t groupTag = IPP_TAG_ZERO;
    auto flush = [&] {
        if (!group.empty() && (groupTag == IPP_TAG_PRINTER || groupTag == IPP_TAG_JOB))
            fn(group);
        group.clear();
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attr);
        if (!name) { // a separator: the next group begins
            flush();
            continue;
        }
        if (ippGetGroupTag(attr) != groupTag) {
            flush();
            groupTag = ippGetGroupTag(attr);
        }
        group[name] = attr;
    }
    flush();
}

ipp_attribute_t* Find(const TAttributes& attributes, const char* name)
{
    const auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : it->second;
}

// Only values of these types are read with ippGetString; the readers below treat the rest, such as
// integers or no-value, as missing text.
bool IsText(ipp_tag_t tag)
{
    switch (tag) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_URI:
    case IPP_TAG_URISCHEME:
    case IPP_TAG_CHARSET:
    case IPP_TAG_LANGUAGE:
    case IPP_TAG_MIMETYPE:
        return true;
    default:
        return false;
    }
}

std::string String(const TAttributes& attributes, const char* name)
{
    ipp_attribute_t* attr = Find(attributes, name);
    return attr && IsText(ippGetValueTag(attr)) ? Text(ippGetString(attr, 0, nullptr)) : std::string();
}

// Keeps the server's order and any duplicates: a job-sheets-default of none,none gives two
// entries.
std::vector<std::string> Strings(const TAttributes& attributes, const char* name)
{
    std::vector<std::string> values;
    ipp_attribute_t* attr = Find(attributes, name);
    if (!attr || !IsText(ippGetValueTag(attr)))
        return values;
    for (int i = 0, n = ippGetCount(attr); i < n; ++i)
        values.push_back(Text(ippGetString(attr, i, nullptr)));
    return values;
}

// Enums count as integers because printer-state and job-state arrive that way. The empty result
// keeps an attribute that was left out, or sent as no-value, apart from a real 0.
std::optional<int64_t> Integer(const TAttributes& attributes, const char* name)
{
    ipp_attribute_t* attr = Find(attributes, name);
    if (!attr)
        return std::nullopt;
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM)
        return std::nullopt;
    return ippGetInteger(attr, 0);
}

bool Boolean(const TAttributes& attributes, const char* name, bool absent)
{
    ipp_attribute_t* attr = Find(attributes, name);
    return attr && ippGetValueTag(attr) == IPP_TAG_BOOLEAN ? ippGetBoolean(attr, 0) != 0 : absent;
}

/// The highest value an attribute allows: the upper end of a range, the largest of integers.
std::optional<int64_t> Highest(const TAttributes& attributes, const char* name)
{
    ipp_attribute_t* attr = Find(attributes, name);
    if (!attr)
        return std::nullopt;
    std::optional<int64_t> highest;
    // A range of 1-9999 gives 9999, and the list 1, 2, 4, 6, 9, 16 gives 16 in whatever order it
    // is sent. An attribute of another type gives no limit at all.
    for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
        int64_t value = 0;
        if (ippGetValueTag(attr) == IPP_TAG_RANGE) {
            int upper = 0;
            ippGetRange(attr, i, &upper);
            value = upper;
        } else if (ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            value = ippGetInteger(attr, i);
        } else {
            return std::nullopt;
        }
        highest = highest ? std::max(*highest, value) : value;
    }
    return highest;
}

/// The capabilities of queue as the printer object reads them when it opens the printer: one
/// Get-Printer-Attributes request (cupsCopyDestInfo). The destination needs no request of its
/// own: its printer URI is the server's local one for the queue, as libcups builds it for its
/// own requests. Nothing when the queue cannot be read (one that is being deleted).
std::optional<TSpoolCapabilities> CapabilitiesOf(http_t* http, const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(
            HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s", queue.c_str())
        < HTTP_URI_STATUS_OK)
        return std::nullopt;
    std::string name = queue;
    cups_dest_t dest {};
    dest.name = name.data();
    dest.num_options = cupsAddOption("printer-uri-supported", uri, 0, &dest.options);
    std::optional<TSpoolCapabilities> capabilities;
    if (cups::DestInfoPtr info(cupsCopyDestInfo(http, &dest)); info) {
        capabilities.emplace();
        for (const TSpoolPaper& paper : cups::DestPapers(http, &dest, info.get()))
            capabilities->paperNames.push_back(paper.name);
        for (const TSpoolBin& bin : cups::DestBins(http, &dest, info.get()))
            capabilities->trayNames.push_back(bin.name);
        cups::DestResolution(http, &dest, info.get(), capabilities->xdpi, capabilities->ydpi);
        capabilities->duplex = cups::DestTwoSided(http, &dest, info.get());
    }
    cupsFreeOptions(dest.num_options, dest.options);
    return capabilities;
}

/// The capabilities of each queue (CapabilitiesOf), in the same order. Most of a request's time
/// is spent on either side of the socket rather than in the server, so up to kReaders requests
/// go at once: http's and those of helper threads with connections of their own (a helper that
/// cannot connect leaves its share to the others). Returns when every helper has ended; what a
/// helper raised is raised here.
std::vector<std::optional<TSpoolCapabilities>> CapabilitiesOf(http_t* http, const std::vector<std::string>& queues)
{
    constexpr std::size_t kReaders = 4;
    std::vector<std::optional<TSpoolCapabilities>> capabilities(queues.size());
    std::atomic<std::size_t> next { 0 };
    const auto read = [&](http_t* connection) {
        for (std::size_t i; (i = next++) < queues.size();)
            capabilities[i] = CapabilitiesOf(connection, queues[i]);
    };
    std::vector<std::exception_ptr> failures(std::min(kReaders, queues.size()));
    std::vector<std::thread> helpers;
    for (std::size_t h = 1; h < failures.size(); ++h)
        helpers.emplace_back([&, h] {
            try {
                HttpPtr own(Connect());
                read(own.get());
            } catch (const SpoolError&) {
                // No connection: the other readers take this one's queues.
            } catch (...) {
                failures[h] = std::current_exception();
            }
        });
    try {
        read(http);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return capabilities;
}

// Each attribute read here must also stand in the list that Printers sends, or the server leaves
// it out and the fallback is used without a sign.
TSpoolPrinterSnapshot PrinterOf(const TAttributes& a)
{
    TSpoolPrinterSnapshot p;
    p.name = String(a, "printer-name");
    p.info = String(a, "printer-info");
    p.location = String(a, "printer-location");
    p.makeAndModel = String(a, "printer-make-and-model");
    p.deviceUri = String(a, "device-uri");
    // Without a usable state the printer counts as idle, which is 3 in IPP's printer-state. In the
    // same way it counts below as accepting jobs, but not as shared.
    p.state = static_cast<int>(Integer(a, "printer-state").value_or(3));
    p.stateReasons = Strings(a, "printer-state-reasons");
    p.stateMessage = String(a, "printer-state-message");
    p.accepting = Boolean(a, "printer-is-accepting-jobs", true);
    p.shared = Boolean(a, "printer-is-shared", false);
    p.type = static_cast<uint32_t>(Integer(a, "printer-type").value_or(0));
    p.configChangeTime = Integer(a, "printer-config-change-time").value_or(0);
    // ResolutionDpi runs only on a real resolution value; otherwise xdpi and ydpi keep what the
    // snapshot starts with.
    if (ipp_attribute_t* resolution = Find(a, "printer-resolution-default");
        resolution && ippGetValueTag(resolution) == IPP_TAG_RESOLUTION)
        cups::ResolutionDpi(resolution, p.xdpi, p.ydpi);
    p.jobSheetsSupported = Strings(a, "job-sheets-supported");
    p.jobSheetsDefault = Strings(a, "job-sheets-default");
    p.pagesPerMinute = Integer(a, "pages-per-minute");
    p.queuedJobCount = Integer(a, "queued-job-count");
    p.copiesDefault = Integer(a, "copies-default");
    p.numberUpDefault = Integer(a, "number-up-default");
    p.jobPriorityDefault = Integer(a, "job-priority-default");
    p.maxCopies = Highest(a, "copies-supported");
    p.maxNumberUp = Highest(a, "number-up-supported");
    p.mediaTypeDefault = String(a, "media-type-default");
    p.documentFormatDefault = String(a, "document-format-default");
    p.documentFormatSupported = Strings(a, "document-format-supported");
    return p;
}

// Reads what kJobAttributes asks for, so a new field needs its name there too. A group without a
// job-id gets id 0, by which Jobs knows to leave it out.
TSpoolJobSnapshot JobOf(const TAttributes& a)
{
    TSpoolJobSnapshot j;
    j.id = static_cast<uint32_t>(Integer(a, "job-id").value_or(0));
    const std::string uri = String(a, "job-printer-uri");
    j.printer = uri.substr(uri.find_last_of('/') + 1);
    j.name = String(a, "job-name");
    j.user = String(a, "job-originating-user-name");
    j.state = static_cast<int>(Integer(a, "job-state").value_or(3));
    j.stateReasons = Strings(a, "job-state-reasons");
    j.media = String(a, "media");
    // Looks up the PPD name that goes with a PWG name: iso_a4_210x297mm gives A4. A name the
    // lookup cannot resolve, or that has no PPD name, is passed on as it came.
    const pwg_media_t* pwg = j.media.empty() ? nullptr : pwgMediaForPWG(j.media.c_str());
    j.paper = pwg && pwg->ppd ? std::string(pwg->ppd) : j.media;
    j.priority = Integer(a, "job-priority");
    // A time the job has not reached, such as the completion of a waiting job, comes as no-value
    // instead of an integer and so becomes 0.
    j.timeCreated = Integer(a, "time-at-creation").value_or(0);
    j.timeProcessing = Integer(a, "time-at-processing").value_or(0);
    j.timeCompleted = Integer(a, "time-at-completed").value_or(0);
    j.impressionsCompleted = Integer(a, "job-impressions-completed");
    j.kOctets = Integer(a, "job-k-octets");
    return j;
}

/// A request of operation asking for the attributes named.
template <std::size_t N> ipp_t* Request(ipp_op_t operation, const char* const (&attributes)[N])
{
    ipp_t* request = ippNewRequest(operation);
    ippAddStrings(
        request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(N), nullptr, attributes);
    return request;
}

// A null name asks libcups for the user's default. The instance is dropped: Office/draft gives
// Office.
std::string DefaultOn(http_t* http)
{
    DestPtr dest(cupsGetNamedDest(http, nullptr, nullptr));
    return dest ? std::string(dest->name) : std::string();
}

/// The job attributes that a job snapshot holds.
const char* const kJobAttributes[] = {
    "job-id",
    "job-printer-uri",
    "job-name",
    "job-originating-user-name",
    "job-state",
    "job-state-reasons",
    "media",
    "job-priority",
    "time-at-creation",
    "time-at-processing",
    "time-at-completed",
    "job-impressions-completed",
    "job-k-octets",
};

} // namespace

std::vector<TSpoolPrinterSnapshot> CupsPrinterInfoSource::Printers(bool withPapers)
{
    static const char* const attributes[] = {
        "printer-name",
        "printer-info",
        "printer-location",
        "printer-make-and-model",
        "device-uri",
        "printer-state",
        "printer-state-reasons",
        "printer-state-message",
        "printer-is-accepting-jobs",
        "printer-is-shared",
        "printer-type",
        "printer-config-change-time",
        "printer-resolution-default",
        "job-sheets-supported",
        "job-sheets-default",
        "pages-per-minute",
        "queued-job-count",
        "copies-default",
        "number-up-default",
        "job-priority-default",
        "copies-supported",
        "number-up-supported",
        "media-type-default",
        "document-format-default",
        "document-format-supported",
    };
    HttpPtr http(Connect());
    std::vector<TSpoolPrinterSnapshot> printers;
    ForEachGroup(http.get(), Request(IPP_OP_CUPS_GET_PRINTERS, attributes), "/", [&](const TAttributes& a) {
        TSpoolPrinterSnapshot p = PrinterOf(a);
        if (!p.name.empty())
            printers.push_back(std::move(p));
    });
    // A printer whose capabilities cannot be read (one that is being deleted) names no papers,
    // as a raw queue.
    if (withPapers) {
        std::vector<std::string> queues;
        for (const TSpoolPrinterSnapshot& p : printers)
            queues.push_back(p.name);
        std::vector<std::optional<TSpoolCapabilities>> capabilities = CapabilitiesOf(http.get(), queues);
        for (std::size_t i = 0; i < printers.size(); ++i)
            if (capabilities[i])
                printers[i].paperNames = std::move(capabilities[i]->paperNames);
    }
    return printers;
}

std::vector<std::optional<TSpoolCapabilities>> CupsPrinterInfoSource::Capabilities(
    const std::vector<std::string>& queues)
{
    HttpPtr http(Connect());
    return CapabilitiesOf(http.get(), queues);
}

std::vector<TSpoolJobSnapshot> CupsPrinterInfoSource::Jobs()
{
    HttpPtr http(Connect());
    // Get-Jobs (RFC 8011 section 4.2.6) for every queue and every user, ended jobs included.
    ipp_t* request = Request(IPP_OP_GET_JOBS, kJobAttributes);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    std::vector<TSpoolJobSnapshot> jobs;
    ForEachGroup(http.get(), request, "/", [&](const TAttributes& a) {
        TSpoolJobSnapshot j = JobOf(a);
        if (j.id != 0)
            jobs.push_back(std::move(j));
    });
    std::sort(
        jobs.begin(), jobs.end(), [](const TSpoolJobSnapshot& x, const TSpoolJobSnapshot& y) { return x.id < y.id; });
    return jobs;
}

std::optional<TSpoolJobSnapshot> CupsPrinterInfoSource::Job(uint32_t id)
{
    HttpPtr http(Connect());
    // Get-Job-Attributes (RFC 8011 section 4.3.4); a job the server no longer knows is "not
    // found", which ForEachGroup answers with no group.
    ipp_t* request = Request(IPP_OP_GET_JOB_ATTRIBUTES, kJobAttributes);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    std::optional<TSpoolJobSnapshot> job;
    ForEachGroup(http.get(), request, "/", [&](const TAttributes& a) {
        TSpoolJobSnapshot j = JobOf(a);
        // Only a group carrying the id asked for counts, so the result stays empty rather than
        // describing another job.
        if (j.id == id)
            job = std::move(j);
    });
    return job;
}

// Unlike DefaultPrinterName this keeps the instance, as in Office/draft, and lets the SpoolError
// of a failed connection reach the caller. An empty text therefore means that no default was
// found.
std::string CupsPrinterInfoSource::DefaultDestination()
{
    HttpPtr http(Connect());
    DestPtr dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
    if (!dest)
        return {};
    std::string text = dest->name;
    if (dest->instance)
        text += std::string("/") + dest->instance;
    return text;
}

std::string CupsPrinterInfoSource::DefaultPrinterName()
{
    try {
        HttpPtr http(Connect());
        return DefaultOn(http.get());
    } catch (const SpoolError&) {
        return {};
    }
}

// True only when the list was written and the default, read afresh, is then this queue. An empty
// or unknown queue writes nothing and gives false.
bool CupsPrinterInfoSource::SetDefaultPrinterName(const std::string& queue)
{
    try {
        HttpPtr http(Connect());
        // Every destination with the user's options as they stand, so that writing the list back
        // keeps them; only the default mark moves.
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(http.get(), &dests);
        const cups_dest_t* target = cupsGetDest(queue.c_str(), nullptr, count, dests);
        bool written = false;
        if (target && !queue.empty()) {
            const std::string name = target->name;
            // This moves the mark in memory only; cupsSetDests2 stores the list and returns 0 on
            // success.
            cupsSetDefaultDest(name.c_str(), nullptr, count, dests);
            written = cupsSetDests2(http.get(), count, dests) == 0;
        }
        // target points into this list, so it must not be used from here on. The check below
        // compares without regard to case, as libcups does when it looks up a destination: office
        // is accepted for Office.
        cupsFreeDests(count, dests);
        // One write, then the check: a default that LPDEST or PRINTER override does not take.
        return written && strcasecmp(DefaultOn(http.get()).c_str(), queue.c_str()) == 0;
    } catch (const SpoolError&) {
        return false;
    }
}

} // namespace pb
