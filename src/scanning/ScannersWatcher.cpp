#include "scanning/ScannersWatcher.h"

#include "core/AppUtils.h"
#include "core/GuiExecutor.h"
#include "core/Thread.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace pb {

// ---- TScannersWatcher ------------------------------------------------------------------------

TScannersWatcher::TScannersWatcher(std::unique_ptr<ScannerSource> source)
    : m_source(std::move(source))
{
    std::promise<bool> initialised;
    Queue([&initialised](ScannerSource& s) {
        try {
            s.Init();
            initialised.set_value(true);
        } catch (const std::exception&) {
            initialised.set_value(false);
        }
    });
    m_thread = std::make_unique<TThread>([this] { Run(); });
    if (!initialised.get_future().get()) {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread->Join();
        throw TSWException(kNotInstalled);
    }
    QueueListing();
}

TScannersWatcher::~TScannersWatcher()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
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

void TScannersWatcher::Queue(std::function<void(ScannerSource&)> task)
{
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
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
        {
            std::lock_guard lock(m_lock);
            m_listingQueued = false;
        }
        ListNow(source);
    });
}

void TScannersWatcher::ListNow(ScannerSource& source)
{
    std::vector<std::string> devices;
    bool ok = true;
    try {
        devices = source.ListDevices();
    } catch (const std::exception&) {
        // A failed listing keeps the previous list.
        ok = false;
    }
    {
        std::lock_guard lock(m_lock);
        if (ok)
            m_devices = std::move(devices);
        m_listed = true;
    }
    m_changed.notify_all();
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

bool TScannersWatcher::ClaimDevice(const std::string& name)
{
    std::lock_guard lock(m_lock);
    return m_busy.insert(name).second;
}

void TScannersWatcher::ReleaseDevice(const std::string& name)
{
    std::lock_guard lock(m_lock);
    m_busy.erase(name);
}

bool TScannersWatcher::IsKnownDevice(ScannerSource& source, const std::string& name)
{
    auto known = [&] {
        std::lock_guard lock(m_lock);
        return std::find(m_devices.begin(), m_devices.end(), name) != m_devices.end();
    };
    if (known())
        return true;
    ListNow(source);
    return known();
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
/// thread only (by posted deliveries and by the device's destructor); the rest under `lock`.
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

    std::mutex lock;
    std::condition_variable stopped;
    ScannerHandle* handle = nullptr;
    bool cancelled = false;
    bool running = false; // the watcher's thread has begun the scan
    bool done = false;

    bool Cancelled()
    {
        std::lock_guard guard(lock);
        return cancelled;
    }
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
std::optional<std::string> RunScan(ScannerSource& source, TScannersWatcher& watcher, const std::shared_ptr<Job>& job)
{
    const TClientScanJobParser& settings = job->settings;
    if (!watcher.IsKnownDevice(source, settings.ScannerName()))
        return std::string(TScannerDevice::kStartFailed) + "No scanner is named \"" + settings.ScannerName() + "\"";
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
            handle->Cancel();
            std::lock_guard guard(job.lock);
            job.handle = nullptr;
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
        Deliver(job, [bytes = std::move(bytes)](Job& j) {
            if (j.events.image)
                j.events.image(bytes);
        });
        ++pages;
        if (!prepared.feeder || (settings.FeederCount() > 0 && pages >= settings.FeederCount()))
            break;
        if (job->Cancelled())
            return std::nullopt;
    }
    return std::nullopt;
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
    std::unique_lock guard(m_job->lock);
    m_job->cancelled = true;
    if (m_job->handle)
        m_job->handle->Cancel();
    // A scan still waiting behind another one is skipped when its turn comes. A running scan
    // normally stops at once; a backend that does not is left to finish on its own (the job is
    // shared and delivers nothing any more).
    if (m_job->running)
        m_job->stopped.wait_for(guard, kStopTimeout, [this] { return m_job->done; });
}

void TScannerDevice::Scan()
{
    const std::string name = m_job->settings.ScannerName();
    if (!m_watcher.ClaimDevice(name))
        throw std::runtime_error(std::string(kStartFailed) + "Device busy");
    m_started = true;
    TScannersWatcher& watcher = m_watcher;
    m_watcher.Queue([job = m_job, &watcher, name](ScannerSource& source) {
        std::optional<std::string> failure;
        bool skip;
        {
            std::lock_guard guard(job->lock);
            skip = job->cancelled;
            job->running = !skip;
        }
        if (!skip) {
            try {
                failure = RunScan(source, watcher, job);
            } catch (const std::exception& e) {
                failure = std::string(kPerformFailed) + e.what();
            }
        }
        watcher.ReleaseDevice(name);
        bool cancelled;
        {
            std::lock_guard guard(job->lock);
            job->done = true;
            cancelled = job->cancelled;
        }
        job->stopped.notify_all();
        if (cancelled)
            return;
        if (failure)
            Deliver(job, [text = *failure](Job& j) {
                if (j.events.error)
                    j.events.error(text);
            });
        else
            Deliver(job, [](Job& j) {
                if (j.events.ended)
                    j.events.ended();
            });
    });
}

} // namespace pb
