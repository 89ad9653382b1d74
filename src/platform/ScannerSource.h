#pragma once

// The scanner-source layer: what the scanning code needs of the system's scanner access (TWAIN on
// Windows, SANE here). Devices are named by their system name ("test:0"); one opened device is a
// ScannerHandle. Neither the source nor its handles are re-entrant, and reads block: every call
// except ScannerHandle::Cancel must come from the one thread that owns the source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb {

/// Outcome of a failed scanner call, after SANE's status codes.
enum class TScanStatus {
    Unsupported,
    Cancelled,
    DeviceBusy,
    Invalid,
    Jammed,
    NoDocs,
    CoverOpen,
    IoError,
    NoMemory,
    AccessDenied,
    Other
};

/// A failed scanner call: the status and the system's text for it ("Document feeder jammed").
class EScannerError : public std::runtime_error {
public:
    EScannerError(TScanStatus status, const std::string& text)
        : std::runtime_error(text)
        , m_status(status)
    {
    }
    TScanStatus Status() const { return m_status; }

private:
    TScanStatus m_status;
};

/// Which samples a frame carries: all channels of a grey or RGB image, or one colour of a
/// three-pass image.
enum class TScanFrame { Gray, Rgb, Red, Green, Blue };

/// The layout of the frame that Start has begun.
struct TScanParameters {
    TScanFrame format = TScanFrame::Gray;
    bool lastFrame = true;
    int bytesPerLine = 0; ///< may exceed what pixelsPerLine needs (padded lines)
    int pixelsPerLine = 0;
    int lines = 0; ///< -1 when not known before the end of the frame
    int depth = 8; ///< bits per sample: 1, 8 or 16 (16: the machine's byte order)
};

/// One opened device. Closed by the destructor (owner thread).
class ScannerHandle {
public:
    virtual ~ScannerHandle() = default;

    /// The choices of a text option with a list of values; empty when the option is absent,
    /// inactive or has no list.
    virtual std::vector<std::string> TextChoices(const std::string& option) = 0;
    virtual std::optional<std::string> GetText(const std::string& option) = 0;
    /// A numeric or Boolean option's value; nothing when absent or inactive.
    virtual std::optional<double> GetNumber(const std::string& option) = 0;
    /// Sets an option as its own type asks (whole number, fixed point, Boolean); false when the
    /// option is absent, inactive, read-only or refused.
    virtual bool SetNumber(const std::string& option, double value) = 0;
    virtual bool SetText(const std::string& option, const std::string& value) = 0;

    /// Starts the next frame (or the next page from a feeder); throws EScannerError.
    virtual void Start() = 0;
    /// The started frame's layout; throws EScannerError.
    virtual TScanParameters Parameters() = 0;
    /// Reads up to size bytes of the frame; 0 at its end. Throws EScannerError (Cancelled after
    /// Cancel).
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;
    /// Stops the scan in progress; any thread, also while Read blocks.
    virtual void Cancel() = 0;
};

/// The system's scanner access. Owner thread only.
class ScannerSource {
public:
    virtual ~ScannerSource() = default;

    /// Loads the scanner access; throws std::runtime_error when it cannot be had.
    virtual void Init() = 0;
    /// The system names of the devices attached now, in the system's order. May take seconds
    /// (network discovery).
    virtual std::vector<std::string> ListDevices() = 0;
    /// Opens a device by its exact name; throws EScannerError (DeviceBusy when another user has it).
    virtual std::unique_ptr<ScannerHandle> Open(const std::string& name) = 0;
};

} // namespace pb
