#pragma once

#include "platform/ScannerSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace pb {

/// A scripted scanner source for tests. Devices have text options (with choices), numeric
/// options and pages of frames; failures are scripted per device (open, the start of page n,
/// the reads of page n). A device may hold its reads until Cancel, to test stopping a scan, and
/// take its time to open and to cancel; the initialisation may be held until ReleaseInit, and a
/// listing may take its time. Calls() tells what was asked, in order ("init", "list",
/// "open test:0", "set source=...", "start", "cancel", "close", ...). Thread-safe; Cancel wakes a
/// held read.
class FakeScannerSource : public ScannerSource {
public:
    struct Frame {
        TScanParameters parameters;
        std::string bytes;
    };
    using Page = std::vector<Frame>;
    struct Device {
        std::map<std::string, std::vector<std::string>> textChoices;
        std::map<std::string, std::string> texts;
        std::map<std::string, double> numbers;
        std::vector<Page> pages; ///< page i is delivered by the i-th start
        bool feederRunsOut = true; ///< past the last page: NoDocs (else the last page again)
        std::optional<TScanStatus> openFailure;
        std::map<int, TScanStatus> startFailures; ///< by page index
        std::map<int, TScanStatus> readFailures; ///< by page index
        // Read by Open: a change reaches the next open, never a handle already open.
        bool holdReads = false; ///< reads wait until Cancel
        std::chrono::milliseconds openTime { 0 }; ///< Open takes this long
        std::chrono::milliseconds cancelTime { 0 }; ///< Cancel takes this long before it stops the scan
    };

    bool failInit = false;
    bool holdInit = false; ///< Init waits until ReleaseInit
    std::chrono::milliseconds listTime { 0 }; ///< ListDevices takes this long
    std::map<std::string, Device> devices; ///< by name; listed in name order

    void Init() override
    {
        Record("init");
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return !holdInit || m_initReleased; });
        }
        if (failInit)
            throw std::runtime_error("no scanner access");
    }
    std::vector<std::string> ListDevices() override
    {
        Record("list");
        std::this_thread::sleep_for(listTime);
        std::vector<std::string> names;
        for (const auto& [name, device] : devices)
            names.push_back(name);
        return names;
    }
    std::unique_ptr<ScannerHandle> Open(const std::string& name) override
    {
        Record("open " + name);
        const auto it = devices.find(name);
        if (it == devices.end())
            throw EScannerError(TScanStatus::Invalid, "Invalid argument");
        std::this_thread::sleep_for(it->second.openTime);
        if (it->second.openFailure)
            throw EScannerError(*it->second.openFailure, "Device busy");
        return std::make_unique<Handle>(*this, it->second);
    }

    /// Lets a held Init go on.
    void ReleaseInit()
    {
        std::lock_guard guard(m_lock);
        m_initReleased = true;
        m_wake.notify_all();
    }
    /// How often call was asked so far.
    long CallCount(const std::string& call) const
    {
        std::lock_guard guard(m_lock);
        return std::count(m_calls.begin(), m_calls.end(), call);
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    /// Waits until a read is held (holdReads) or time runs out; true when one is.
    bool WaitForHeldRead(std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(m_lock);
        return m_wake.wait_for(guard, timeout, [this] { return m_held; });
    }

private:
    class Handle : public ScannerHandle {
    public:
        Handle(FakeScannerSource& owner, Device& device)
            : m_owner(owner)
            , m_device(device)
            , m_holdReads(device.holdReads)
            , m_cancelTime(device.cancelTime)
        {
        }
        ~Handle() override { m_owner.Record("close"); }

        std::vector<std::string> TextChoices(const std::string& option) override
        {
            const auto it = m_device.textChoices.find(option);
            return it == m_device.textChoices.end() ? std::vector<std::string> {} : it->second;
        }
        std::optional<std::string> GetText(const std::string& option) override
        {
            const auto it = m_device.texts.find(option);
            return it == m_device.texts.end() ? std::nullopt : std::optional(it->second);
        }
        std::optional<double> GetNumber(const std::string& option) override
        {
            const auto it = m_device.numbers.find(option);
            return it == m_device.numbers.end() ? std::nullopt : std::optional(it->second);
        }
        bool SetNumber(const std::string& option, double value) override
        {
            m_owner.Record("set " + option + "=" + std::to_string(static_cast<long>(value)));
            const auto it = m_device.numbers.find(option);
            if (it == m_device.numbers.end())
                return false;
            it->second = value;
            return true;
        }
        bool SetText(const std::string& option, const std::string& value) override
        {
            m_owner.Record("set " + option + "=" + value);
            const auto it = m_device.texts.find(option);
            if (it == m_device.texts.end())
                return false;
            it->second = value;
            return true;
        }
        void Start() override
        {
            m_owner.Record("start");
            if (m_cancelled)
                throw EScannerError(TScanStatus::Cancelled, "Operation was cancelled");
            if (m_frame + 1 < m_pageFrames()) { // the next frame of the current page
                ++m_frame;
                m_offset = 0;
                return;
            }
            ++m_page;
            m_frame = 0;
            m_offset = 0;
            if (const auto f = m_device.startFailures.find(m_page); f != m_device.startFailures.end())
                throw EScannerError(f->second, Text(f->second));
            if (m_page >= static_cast<int>(m_device.pages.size())) {
                if (m_device.feederRunsOut || m_device.pages.empty())
                    throw EScannerError(TScanStatus::NoDocs, Text(TScanStatus::NoDocs));
                m_page = static_cast<int>(m_device.pages.size()) - 1;
            }
        }
        TScanParameters Parameters() override { return CurrentFrame().parameters; }
        size_t Read(uint8_t* buffer, size_t size) override
        {
            if (m_holdReads) {
                std::unique_lock guard(m_owner.m_lock);
                m_owner.m_held = true;
                m_owner.m_wake.notify_all();
                m_owner.m_wake.wait(guard, [this] { return m_cancelled.load(); });
            }
            if (m_cancelled)
                throw EScannerError(TScanStatus::Cancelled, "Operation was cancelled");
            if (const auto f = m_device.readFailures.find(m_page); f != m_device.readFailures.end())
                throw EScannerError(f->second, Text(f->second));
            const std::string& bytes = CurrentFrame().bytes;
            // Odd chunks, so that lines arrive split across reads.
            const size_t n = std::min({ size, bytes.size() - m_offset, size_t { 7 } });
            std::memcpy(buffer, bytes.data() + m_offset, n);
            m_offset += n;
            return n;
        }
        void Cancel() override
        {
            m_owner.Record("cancel");
            std::this_thread::sleep_for(m_cancelTime);
            std::lock_guard guard(m_owner.m_lock);
            m_cancelled = true;
            m_owner.m_wake.notify_all();
        }

    private:
        static std::string Text(TScanStatus status)
        {
            switch (status) {
            case TScanStatus::Jammed:
                return "Document feeder jammed";
            case TScanStatus::NoDocs:
                return "Document feeder out of documents";
            case TScanStatus::IoError:
                return "Error during device I/O";
            case TScanStatus::DeviceBusy:
                return "Device busy";
            default:
                return "Scanner failure";
            }
        }
        int m_pageFrames() const
        {
            return m_page >= 0 && m_page < static_cast<int>(m_device.pages.size())
                ? static_cast<int>(m_device.pages[static_cast<size_t>(m_page)].size())
                : 0;
        }
        const Frame& CurrentFrame() const
        {
            return m_device.pages.at(static_cast<size_t>(m_page)).at(static_cast<size_t>(m_frame));
        }

        FakeScannerSource& m_owner;
        Device& m_device;
        const bool m_holdReads;
        const std::chrono::milliseconds m_cancelTime;
        int m_page = -1;
        int m_frame = 0;
        size_t m_offset = 0;
        std::atomic<bool> m_cancelled { false };
    };

    void Record(const std::string& call)
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(call);
    }

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_held = false;
    bool m_initReleased = false;
    std::vector<std::string> m_calls;
};

} // namespace pb
