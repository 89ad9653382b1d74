#pragma once

#include "platform/ScannerSource.h"
#include "scanning/ClientScanJobParser.h"
#include "scanning/ScanPageAssembler.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb {

class GuiExecutor;
class TThread;

/// Failure of the scanner layer ("Twain is not installed." when no scanner access can be had).
class TSWException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The process's access to scanners. It owns the scanner source and the one thread that makes
/// every call into it (scanner backends are not re-entrant and their reads block), keeps the list
/// of device names that its last listing found, and runs the scans of TScannerDevice on that
/// thread one after another. Created once at start on the GUI thread and kept to the end.
class TScannersWatcher {
public:
    static constexpr const char* kNotInstalled = "Twain is not installed.";

    /// Initialises the source on the watcher's thread (waiting for it) and starts the first
    /// listing there. Throws TSWException(kNotInstalled) when the source cannot be initialised.
    explicit TScannersWatcher(std::unique_ptr<ScannerSource> source);
    /// Runs what is queued to its end and stops the thread. Every device is gone before.
    ~TScannersWatcher();
    TScannersWatcher(const TScannersWatcher&) = delete;
    TScannersWatcher& operator=(const TScannersWatcher&) = delete;

    /// The device names of the last finished listing, in the system's order; empty until the first
    /// one has finished. Never waits for the system: it asks for a fresh listing for later calls
    /// (at most one waits in the queue). Any thread.
    std::vector<std::string> GetScanners();
    /// Waits until a listing has finished (tests and benchmarks); false on time-out. Any thread.
    bool WaitForListing(std::chrono::milliseconds timeout);

    // ---- for TScannerDevice ---------------------------------------------------------------
    /// Queues work for the watcher's thread; it gets the source.
    void Queue(std::function<void(ScannerSource&)> task);
    /// Marks a device name as in use by one scan; false when it already is. Any thread.
    bool ClaimDevice(const std::string& name);
    void ReleaseDevice(const std::string& name);
    /// Whether name is in the kept list; when it is not, lists again first. Watcher's thread.
    bool IsKnownDevice(ScannerSource& source, const std::string& name);

private:
    void Run();
    void ListNow(ScannerSource& source);
    void QueueListing();

    std::unique_ptr<ScannerSource> m_source;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void(ScannerSource&)>> m_tasks;
    bool m_stopping = false;
    bool m_listingQueued = false;
    bool m_listed = false;
    std::vector<std::string> m_devices;
    std::set<std::string> m_busy;
    std::unique_ptr<TThread> m_thread;
};

/// The bytes a page goes out as, from the scan job's settings: JPEG (quality: the low 8 bits of
/// JpgCompressionQuality) or PNG; black and white reduced through ConvertScannedImage; TIFF; a
/// one-page PDF at xResolution by yResolution dots per inch (black-and-white PDFs hold the 1-bit
/// PNG). Throws std::runtime_error when a step fails. Any thread.
std::string EncodeScannedPage(FIBITMAP* page, const TClientScanJobParser& settings, int xResolution, int yResolution);

/// One scan job on one device. Scan queues it on the watcher's thread, which opens the device by
/// its exact name, sets source, mode, depth and resolution, scans one page (flatbed) or page after
/// page while a document feeder is the source, and encodes each page. Each result is posted to
/// the GUI thread and delivered through the events: image per page, then ended after a complete
/// scan, or error (with the full text) when the scan fails; nothing follows ended or error.
/// Created, used and destroyed on the GUI thread, which never waits on the scanner except for the
/// bounded wait of a destructor that stops a running scan.
class TScannerDevice {
public:
    struct Events {
        std::function<void(const std::string& bytes)> image;
        std::function<void()> ended;
        std::function<void(const std::string& text)> error;
    };
    static constexpr const char* kStartFailed = "Could not start scan job. ";
    static constexpr const char* kPerformFailed = "Could not perform scan job. ";
    static constexpr const char* kSourceError = "Scanner source error: ";

    /// Copies the settings; watcher and gui outlive the device.
    TScannerDevice(const TClientScanJobParser& settings, TScannersWatcher& watcher, GuiExecutor& gui, Events events);
    /// Delivers nothing more, cancels a running scan and waits up to stopTimeout for it to stop.
    ~TScannerDevice();
    TScannerDevice(const TScannerDevice&) = delete;
    TScannerDevice& operator=(const TScannerDevice&) = delete;

    /// Starts the scan. Throws std::runtime_error("Could not start scan job. ...") at once when
    /// another scan uses the device; every later failure arrives as the error event.
    void Scan();

    /// How long the destructor waits for a cancelled scan (the backend must give up its read).
    static constexpr std::chrono::seconds kStopTimeout { 10 };

    struct Job;

private:
    std::shared_ptr<Job> m_job;
    TScannersWatcher& m_watcher;
    bool m_started = false;
};

} // namespace pb
