#pragma once

#include "platform/ScannerSource.h"
#include "scanning/ClientScanJobParser.h"
#include "scanning/ScanPageAssembler.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb {

class GuiExecutor;
class TThread;

/// The process's access to scanners. It owns the scanner source and the one thread that makes
/// every call into it (scanner backends are not re-entrant and their reads block), keeps the list
/// of device names that its last listing found, and runs the scans of TScannerDevice on that
/// thread one after another. A helper thread makes the calls that may block but must not wait on
/// the SANE thread or hold the GUI thread: it cancels scans, and answers the scans waiting for a
/// listing that has not come by their deadline. Created once at start on the GUI thread and kept
/// to the end; nothing of it waits for the source.
class TScannersWatcher {
public:
    /// The text of a scan when the source could not be initialised.
    static constexpr const char* kNoAccess
        = "Could not establish a connection with scanner. Check if TWAIN is installed";
    /// How long a scan of a name that the last listing did not find waits for the next one (the
    /// source's initialisation included).
    static constexpr std::chrono::milliseconds kListingTimeout { 30000 };
    /// How many such scans may wait at once; further ones are refused.
    static constexpr size_t kMaxWaiting = 1024;
    /// What the start tells (for the event log) when the source cannot be initialised.
    static constexpr const char* kNotInstalled = "Twain is not installed.";
    /// Called once, on the watcher's thread, with kNotInstalled when the initialisation fails.
    using AccessFailedEvent = std::function<void(const std::string& message)>;

    /// Queues the initialisation of the source and the first listing on the watcher's thread and
    /// returns at once. A source that cannot be initialised leaves the watcher without scanners
    /// (AccessFailed) and tells onAccessFailed (when set). listingTimeout: see kListingTimeout.
    explicit TScannersWatcher(std::unique_ptr<ScannerSource> source,
        std::chrono::milliseconds listingTimeout = kListingTimeout, AccessFailedEvent onAccessFailed = {});
    /// Runs what is queued to its end and stops both threads. Every device is gone before.
    ~TScannersWatcher();
    TScannersWatcher(const TScannersWatcher&) = delete;
    TScannersWatcher& operator=(const TScannersWatcher&) = delete;

    /// The device names of the last finished listing, in the system's order; empty until the first
    /// one has finished. Never waits for the system: it asks for a fresh listing for later calls
    /// (at most one waits in the queue). Any thread.
    std::vector<std::string> GetScanners();
    /// Waits until a listing has finished (tests and benchmarks); false on time-out. Any thread.
    bool WaitForListing(std::chrono::milliseconds timeout);
    /// True once the source has failed to initialise. Any thread; never waits.
    bool AccessFailed();

    // ---- for TScannerDevice ---------------------------------------------------------------
    /// What a listing told a scan waiting for it.
    enum class TListed { Known, Unknown, NoAccess, TimedOut };
    using ListedEvent = std::function<void(TListed)>;
    /// Queues work for the watcher's thread; it gets the source.
    void Queue(std::function<void(ScannerSource&)> task);
    /// Queues work for the helper thread (calls that may block, such as a cancel).
    void QueueAside(std::function<void()> task);
    /// Marks a device name as in use by owner's scan; false when another scan has it. Any thread.
    bool ClaimDevice(const std::string& name, const void* owner);
    /// Gives the name up when owner still has it. Any thread.
    void ReleaseDevice(const std::string& name, const void* owner);
    /// Whether name is in the kept list. Any thread.
    bool IsKnownDevice(const std::string& name);
    /// Has listed called with the outcome of the listing that runs or is queued (one is queued
    /// when none is): on the watcher's thread after it, or on the helper thread after listingTimeout.
    /// Every scan waiting meanwhile shares that one listing. False, with nothing queued, when
    /// kMaxWaiting scans already wait. Any thread.
    bool WhenListed(const std::string& name, const void* owner, ListedEvent listed);
    /// Withdraws what owner waits for; its event is not called afterwards. Any thread.
    void Withdraw(const void* owner);

private:
    struct TWaiter {
        std::string name;
        const void* owner;
        ListedEvent listed;
        std::chrono::steady_clock::time_point deadline;
    };
    enum class TAccess { Pending, Ready, Failed };

    void Run();
    void RunAside();
    void ListNow(ScannerSource& source);
    void QueueListing();

    std::unique_ptr<ScannerSource> m_source;
    const std::chrono::milliseconds m_listingTimeout;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void(ScannerSource&)>> m_tasks;
    std::deque<std::function<void()>> m_asideTasks;
    std::deque<TWaiter> m_waiters;
    TAccess m_access = TAccess::Pending;
    bool m_stopping = false;
    bool m_listingQueued = false;
    bool m_listingRunning = false;
    bool m_listed = false;
    std::vector<std::string> m_devices;
    std::map<std::string, const void*> m_busy;
    std::unique_ptr<TThread> m_thread;
    std::unique_ptr<TThread> m_aside;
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
/// A name that the last listing did not find waits for the next listing (shared with every other
/// scan waiting then, up to kListingTimeout) before it is scanned or refused. Created, used and
/// destroyed on the GUI thread, which never waits on the scanner.
class TScannerDevice {
public:
    struct Events {
        std::function<void(std::string bytes)> image;
        std::function<void()> ended;
        std::function<void(const std::string& text)> error;
    };
    static constexpr const char* kStartFailed = "Could not start scan job. ";
    static constexpr const char* kPerformFailed = "Could not perform scan job. ";
    static constexpr const char* kSourceError = "Scanner source error: ";
    static constexpr const char* kListingTimedOut = "Listing the scanners timed out";
    static constexpr const char* kTooManyWaiting = "Too many scan jobs are waiting for the scanner list";

    /// Copies the settings; watcher and gui outlive the device.
    TScannerDevice(const TClientScanJobParser& settings, TScannersWatcher& watcher, GuiExecutor& gui, Events events);
    /// Delivers nothing more and cancels the scan without waiting for it: the watcher's thread
    /// ends it and closes the device on its own, and a later scan of the device (which may start
    /// at once) runs after that on the same thread.
    ~TScannerDevice();
    TScannerDevice(const TScannerDevice&) = delete;
    TScannerDevice& operator=(const TScannerDevice&) = delete;

    /// Starts the scan. Throws std::runtime_error("Could not start scan job. ...") at once when
    /// another scan uses a listed device, or when too many scans wait for a listing; every later
    /// failure arrives as the error event.
    void Scan();

    struct Job;

private:
    /// Claims the device and queues the scan on the watcher's thread; false when it is busy.
    static bool Queue(const std::shared_ptr<Job>& job, TScannersWatcher& watcher);

    std::shared_ptr<Job> m_job;
    TScannersWatcher& m_watcher;
    bool m_started = false;
};

} // namespace pb
