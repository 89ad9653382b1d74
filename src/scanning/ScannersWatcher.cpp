#include "scanning/ScannersWatcher.h"

#include "core/AppUtils.h"
#include "core/GuiExecutor.h"
#include "core/Thread.h"

#include <algorithm>
#include <atomic>

namespace pb {

// ---- TScannersWatcher ------------------------------------------------------------------------

TScannersWatcher::TScannersWatcher(
    std::unique_ptr<ScannerSource> source, std::chrono::milliseconds listingTimeout, AccessFailedEvent onAccessFailed)
    : m_source(std::move(source))
    , m_listingTimeout(listingTimeout)
{
    // The initialisation may take as long as the backends like (network discovery); nothing
    // waits for it but the tasks behind it on the watcher's thread.
    Queue([this, onAccessFailed = std::move(onAccessFailed)](ScannerSource& s) {
        bool ok = true;
        try {
            s.Init();
        } catch (const std::exception&) {
            ok = false;
        }
        {
            std::lock_guard lock(m_lock);
            m_access = ok ? TAccess::Ready : TAccess::Failed;
        }
        if (!ok && onAccessFailed)
            onAccessFailed(kNotInstalled);
    });
    QueueListing();
    m_thread = std::make_unique<TThread>([this] { Run(); });
    m_aside = std::make_unique<TThread>([this] { RunAside(); });
}

TScannersWatcher::~TScannersWatcher()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_aside->Join();
    m_thread->Join();
}

void TScannersWatcher::Run()
{
    for (;;) {
        std::function<void(ScannerSource&)> task;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task(*m_source);
        } catch (const std::exception&) {
            // Each task reports its own failures; the thread serves the next one.
        }
    }
    // The source ends on the thread that made every call into it.
    m_source.reset();
}

void TScannersWatcher::RunAside()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        const auto ready = [this] { return m_stopping || !m_asideTasks.empty(); };
        if (m_waiters.empty())
            m_changed.wait(lock, [&] { return ready() || !m_waiters.empty(); });
        else {
            // A copy: the waiter may be answered, and gone, while this waits.
            const auto deadline = m_waiters.front().deadline;
            m_changed.wait_until(lock, deadline, ready);
        }
        if (!m_asideTasks.empty()) {
            std::function<void()> task = std::move(m_asideTasks.front());
            m_asideTasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception&) {
                // A cancel that fails leaves the scan to end by itself.
            }
            lock.lock();
            continue;
        }
        if (m_stopping)
            break;
        // The waiters are in arrival order, so their deadlines are too.
        std::vector<ListedEvent> expired;
        const auto now = std::chrono::steady_clock::now();
        while (!m_waiters.empty() && m_waiters.front().deadline <= now) {
            expired.push_back(std::move(m_waiters.front().listed));
            m_waiters.pop_front();
        }
        lock.unlock();
        for (const ListedEvent& listed : expired)
            listed(TListed::TimedOut);
        lock.lock();
    }
}

void TScannersWatcher::Queue(std::function<void(ScannerSource&)> task)
{
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
}

void TScannersWatcher::QueueAside(std::function<void()> task)
{
    {
        std::lock_guard lock(m_lock);
        m_asideTasks.push_back(std::move(task));
    }
    m_changed.notify_all();
}

void TScannersWatcher::QueueListing()
{
    {
        std::lock_guard lock(m_lock);
        if (m_listingQueued || m_stopping)
            return;
        m_listingQueued = true;
    }
    Queue([this](ScannerSource& source) {
        bool access;
        {
            std::lock_guard lock(m_lock);
            m_listingQueued = false;
            m_listingRunning = true;
            access = m_access == TAccess::Ready;
        }
        if (access)
            ListNow(source);
        std::deque<TWaiter> waiters;
        {
            std::lock_guard lock(m_lock);
            m_listingRunning = false;
            m_listed = true;
            // Everyone who asked while it was queued or running has the answer of this one.
            waiters.swap(m_waiters);
        }
        m_changed.notify_all();
        for (const TWaiter& waiter : waiters)
            waiter.listed(!access ? TListed::NoAccess : IsKnownDevice(waiter.name) ? TListed::Known : TListed::Unknown);
    });
}

void TScannersWatcher::ListNow(ScannerSource& source)
{
    std::vector<std::string> devices;
    try {
        devices = source.ListDevices();
    } catch (const std::exception&) {
        // A failed listing keeps the previous list.
        return;
    }
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
}

std::vector<std::string> TScannersWatcher::GetScanners()
{
    std::vector<std::string> devices;
    {
        std::lock_guard lock(m_lock);
        devices = m_devices;
    }
    QueueListing();
    return devices;
}

bool TScannersWatcher::WaitForListing(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [this] { return m_listed; });
}

bool TScannersWatcher::AccessFailed()
{
    std::lock_guard lock(m_lock);
    return m_access == TAccess::Failed;
}

bool TScannersWatcher::ClaimDevice(const std::string& name, const void* owner)
{
    std::lock_guard lock(m_lock);
    return m_busy.emplace(name, owner).second;
}

void TScannersWatcher::ReleaseDevice(const std::string& name, const void* owner)
{
    std::lock_guard lock(m_lock);
    const auto it = m_busy.find(name);
    if (it != m_busy.end() && it->second == owner)
        m_busy.erase(it);
}

bool TScannersWatcher::IsKnownDevice(const std::string& name)
{
    std::lock_guard lock(m_lock);
    return std::find(m_devices.begin(), m_devices.end(), name) != m_devices.end();
}

bool TScannersWatcher::WhenListed(const std::string& name, const void* owner, ListedEvent listed)
{
    bool queue;
    {
        std::lock_guard lock(m_lock);
        if (m_waiters.size() >= kMaxWaiting)
            return false;
        m_waiters.push_back(
            TWaiter { name, owner, std::move(listed), std::chrono::steady_clock::now() + m_listingTimeout });
        queue = !m_listingQueued && !m_listingRunning;
    }
    if (queue)
        QueueListing();
    m_changed.notify_all();
    return true;
}

void TScannersWatcher::Withdraw(const void* owner)
{
    std::deque<TWaiter> withdrawn; // the events are let go outside the lock
    std::lock_guard lock(m_lock);
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->owner == owner) {
            withdrawn.push_back(std::move(*it));
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- page encoding ---------------------------------------------------------------------------

namespace {

std::string SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags)
{
    std::unique_ptr<FIMEMORY, void (*)(FIMEMORY*)> memory(FreeImage_OpenMemory(nullptr, 0), FreeImage_CloseMemory);
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!memory || !FreeImage_SaveToMemory(format, bitmap, memory.get(), flags)
        || !FreeImage_AcquireMemory(memory.get(), &data, &size))
        throw std::runtime_error("Could not encode the scanned image");
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string Converted(std::string bytes)
{
    if (bytes.empty())
        throw std::runtime_error("Could not convert the scanned image");
    return bytes;
}

} // namespace

std::string EncodeScannedPage(FIBITMAP* page, const TClientScanJobParser& settings, int xResolution, int yResolution)
{
    const bool jpeg = settings.ImageFormat() == ifJPG;
    const std::string encoded
        = SaveBitmap(page, jpeg ? FIF_JPEG : FIF_PNG, jpeg ? (settings.JpgCompressionQuality() & 0xFF) : 0);
    if (settings.PixelColorMode() == pmBlackAndWhite) {
        switch (settings.ImageFormat()) {
        case ifJPG:
            return Converted(ConvertScannedImage(encoded, kFreeImageJpeg, settings.Dither(), settings.Threshold(), 0));
        case ifPNG:
            return Converted(ConvertScannedImage(encoded, kFreeImagePng, settings.Dither(), settings.Threshold(), 0));
        case ifTIFF:
            return Converted(ConvertScannedImage(encoded, kFreeImageTiff, settings.Dither(), settings.Threshold(), 0));
        case ifPDF:
            return ImageToPdf(
                Converted(ConvertScannedImage(encoded, kFreeImagePng, settings.Dither(), settings.Threshold(), 0)),
                xResolution, yResolution, settings.PdfTitle());
        }
    }
    switch (settings.ImageFormat()) {
    case ifTIFF:
        return Converted(ConvertScannedImage(encoded, kFreeImageTiff, -1, settings.Threshold(), 0));
    case ifPDF:
        return ImageToPdf(encoded, xResolution, yResolution, settings.PdfTitle());
    default:
        return encoded;
    }
}

// ---- TScannerDevice --------------------------------------------------------------------------

/// What the device and its scan on the watcher's thread share. The events are touched on the GUI
/// thread only (by posted deliveries and by the device's destructor); the handle under `lock`,
/// which the GUI thread never takes (a close may hold it for long).
struct TScannerDevice::Job {
    Job(const TClientScanJobParser& s, GuiExecutor& g, Events e)
        : settings(s)
        , gui(g)
        , events(std::move(e))
    {
    }

    const TClientScanJobParser settings;
    GuiExecutor& gui;
    Events events; // GUI thread
    bool attached = true; // GUI thread
    std::atomic<bool> cancelled { false };

    std::mutex lock;
    ScannerHandle* handle = nullptr;

    bool Cancelled() const { return cancelled; }
};

namespace {

using Job = TScannerDevice::Job;

class EScanFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool IsFeederChoice(const std::string& choice)
{
    const std::string lower = LowerAscii(choice);
    return lower.find("adf") != std::string::npos || lower.find("feeder") != std::string::npos
        || lower.find("automatic document") != std::string::npos;
}

bool HasWord(const std::string& choice, std::initializer_list<const char*> words)
{
    const std::string lower = LowerAscii(choice);
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.find(w) != std::string::npos; });
}

struct Prepared {
    bool feeder = false;
    int xResolution = 0, yResolution = 0;
};

// Sets the device up as the settings ask, in the order of the scan-job capabilities: duplex,
// document feeder, pixel type, resolution. A setting the device does not offer is left as it is.
Prepared Prepare(ScannerHandle& handle, const TClientScanJobParser& settings)
{
    Prepared prepared;
    if (settings.EnableDuplex())
        handle.SetNumber("duplex", 1);

    const std::vector<std::string> sources = handle.TextChoices("source");
    std::string feeder, flatbed;
    for (const std::string& choice : sources) {
        if (IsFeederChoice(choice)) {
            // With duplex asked for, a two-sided feeder choice wins over a one-sided one.
            if (feeder.empty()
                || (settings.EnableDuplex() && HasWord(choice, { "duplex" }) && !HasWord(feeder, { "duplex" })))
                feeder = choice;
        } else if (flatbed.empty()) {
            flatbed = choice;
        }
    }
    // The feeder is used whenever the device offers one and the job asks for it; without the
    // request a flatbed is chosen where there is one, since the page loop runs for feeders only.
    if (settings.EnableFeeder() && !feeder.empty()) {
        prepared.feeder = handle.SetText("source", feeder);
    } else if (!settings.EnableFeeder() && !flatbed.empty()) {
        const auto current = handle.GetText("source");
        if (current && IsFeederChoice(*current))
            handle.SetText("source", flatbed);
    } else if (settings.EnableFeeder()) {
        const auto current = handle.GetText("source");
        prepared.feeder = current && IsFeederChoice(*current);
    }

    const bool grey = settings.PixelColorMode() == pmGrayscale;
    for (const std::string& mode : handle.TextChoices("mode")) {
        if (grey ? HasWord(mode, { "gray", "grey" }) : HasWord(mode, { "color", "colour" })) {
            handle.SetText("mode", mode);
            break;
        }
    }
    handle.SetNumber("depth", 8);

    const double wanted = settings.Resolution();
    if (!handle.SetNumber("resolution", wanted)) {
        handle.SetNumber("x-resolution", wanted);
        handle.SetNumber("y-resolution", wanted);
    }
    // The backend may round or clamp, and an axis of its own may differ: the page size of a PDF
    // follows what it really used on each axis ("resolution" stands for an axis without its own).
    const auto usedOn = [&](const char* axis) {
        auto used = handle.GetNumber(axis);
        if (!used)
            used = handle.GetNumber("resolution");
        return used && *used >= 1 ? static_cast<int>(std::lround(*used)) : settings.Resolution();
    };
    prepared.xResolution = usedOn("x-resolution");
    prepared.yResolution = usedOn("y-resolution");
    return prepared;
}

// What the device reported: before the first page is delivered the scan has not started, so
// the condition reads the same whether the start or the first read met it.
std::string SourceErrorText(int pagesDelivered, const EScannerError& e)
{
    return std::string(pagesDelivered == 0 ? TScannerDevice::kStartFailed : "") + TScannerDevice::kSourceError
        + e.what();
}

void Deliver(const std::shared_ptr<Job>& job, std::function<void(Job&)> call)
{
    job->gui.Post([job, call = std::move(call)] {
        if (job->attached)
            call(*job);
    });
}

// The scan itself, on the watcher's thread. Returns the text of a failure, or nothing after a
// complete scan; each page is delivered as it is done.
std::optional<std::string> RunScan(ScannerSource& source, const std::shared_ptr<Job>& job)
{
    const TClientScanJobParser& settings = job->settings;
    std::unique_ptr<ScannerHandle> handle;
    try {
        handle = source.Open(settings.ScannerName());
    } catch (const std::exception& e) {
        return std::string(TScannerDevice::kStartFailed) + e.what();
    }
    {
        std::lock_guard guard(job->lock);
        job->handle = handle.get();
    }
    struct Detach {
        Job& job;
        std::unique_ptr<ScannerHandle>& handle;
        ~Detach()
        {
            {
                // From here on a cancel from the helper thread no longer reaches the handle.
                std::lock_guard guard(job.lock);
                job.handle = nullptr;
            }
            handle->Cancel();
            handle.reset();
        }
    } detach { *job, handle };
    if (job->Cancelled())
        return std::nullopt;

    const Prepared prepared = Prepare(*handle, settings);
    int pages = 0;
    for (;;) {
        try {
            handle->Start();
        } catch (const EScannerError& e) {
            if (e.Status() == TScanStatus::NoDocs && prepared.feeder && pages > 0)
                break; // the feeder ran out: the scan is complete
            if (e.Status() == TScanStatus::Cancelled && job->Cancelled())
                return std::nullopt;
            return SourceErrorText(pages, e);
        }
        TPageBitmap page;
        try {
            page = ReadScannedPage(*handle);
        } catch (const EScannerError& e) {
            if (job->Cancelled())
                return std::nullopt;
            return SourceErrorText(pages, e);
        } catch (const std::exception& e) {
            return std::string(TScannerDevice::kPerformFailed) + e.what();
        }
        std::string bytes;
        try {
            bytes = EncodeScannedPage(page.get(), settings, prepared.xResolution, prepared.yResolution);
        } catch (const std::exception& e) {
            return std::string(TScannerDevice::kPerformFailed) + e.what();
        }
        page.reset();
        // Handed over, not copied: a page of a high resolution can be hundreds of megabytes.
        Deliver(job, [bytes = std::move(bytes)](Job& j) mutable {
            if (j.events.image)
                j.events.image(std::move(bytes));
        });
        ++pages;
        if (!prepared.feeder || (settings.FeederCount() > 0 && pages >= settings.FeederCount()))
            break;
        if (job->Cancelled())
            return std::nullopt;
    }
    return std::nullopt;
}

std::string NotFoundText(const std::string& name)
{
    return std::string(TScannerDevice::kStartFailed) + "No scanner is named \"" + name + "\"";
}

void DeliverError(const std::shared_ptr<Job>& job, std::string text)
{
    Deliver(job, [text = std::move(text)](Job& j) {
        if (j.events.error)
            j.events.error(text);
    });
}

} // namespace

TScannerDevice::TScannerDevice(
    const TClientScanJobParser& settings, TScannersWatcher& watcher, GuiExecutor& gui, Events events)
    : m_job(std::make_shared<Job>(settings, gui, std::move(events)))
    , m_watcher(watcher)
{
}

TScannerDevice::~TScannerDevice()
{
    m_job->attached = false;
    if (!m_started)
        return;
    m_job->cancelled = true;
    m_watcher.Withdraw(m_job.get());
    // The device is free for the next scan at once: that one is queued behind this one on the
    // watcher's thread, which closes the device before it opens it again.
    m_watcher.ReleaseDevice(m_job->settings.ScannerName(), m_job.get());
    // A cancel may block in the backend: the helper thread makes it. A scan still listing or
    // opening stops at its next step.
    m_watcher.QueueAside([job = m_job] {
        std::lock_guard guard(job->lock);
        if (job->handle)
            job->handle->Cancel();
    });
}

bool TScannerDevice::Queue(const std::shared_ptr<Job>& job, TScannersWatcher& watcher)
{
    const std::string name = job->settings.ScannerName();
    if (!watcher.ClaimDevice(name, job.get()))
        return false;
    watcher.Queue([job, &watcher, name](ScannerSource& source) {
        std::optional<std::string> failure;
        if (!job->Cancelled()) {
            try {
                failure = RunScan(source, job);
            } catch (const std::exception& e) {
                failure = std::string(kPerformFailed) + e.what();
            }
        }
        watcher.ReleaseDevice(name, job.get());
        if (job->Cancelled())
            return;
        if (failure)
            DeliverError(job, *failure);
        else
            Deliver(job, [](Job& j) {
                if (j.events.ended)
                    j.events.ended();
            });
    });
    return true;
}

void TScannerDevice::Scan()
{
    const std::string busy = std::string(kStartFailed) + "Device busy";
    m_started = true;
    if (m_watcher.IsKnownDevice(m_job->settings.ScannerName())) {
        if (!Queue(m_job, m_watcher))
            throw std::runtime_error(busy);
        return;
    }
    // A name the last listing did not find: the next listing tells, shared with every scan that
    // asks meanwhile, so that many unknown names cost one listing.
    TScannersWatcher& watcher = m_watcher;
    const bool waiting = m_watcher.WhenListed(
        m_job->settings.ScannerName(), m_job.get(), [job = m_job, &watcher, busy](TScannersWatcher::TListed listed) {
            if (job->Cancelled())
                return;
            switch (listed) {
            case TScannersWatcher::TListed::Known:
                if (!Queue(job, watcher))
                    DeliverError(job, busy);
                return;
            case TScannersWatcher::TListed::Unknown:
                DeliverError(job, NotFoundText(job->settings.ScannerName()));
                return;
            case TScannersWatcher::TListed::NoAccess:
                DeliverError(job, TScannersWatcher::kNoAccess);
                return;
            case TScannersWatcher::TListed::TimedOut:
                DeliverError(job, std::string(kStartFailed) + kListingTimedOut);
                return;
            }
        });
    if (!waiting)
        throw std::runtime_error(std::string(kStartFailed) + kTooManyWaiting);
}

} // namespace pb
