#include "platform/linux/SaneScannerSource.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace pb {

namespace {

TScanStatus StatusOf(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_UNSUPPORTED:
        return TScanStatus::Unsupported;
    case SANE_STATUS_CANCELLED:
        return TScanStatus::Cancelled;
    case SANE_STATUS_DEVICE_BUSY:
        return TScanStatus::DeviceBusy;
    case SANE_STATUS_INVAL:
        return TScanStatus::Invalid;
    case SANE_STATUS_JAMMED:
        return TScanStatus::Jammed;
    case SANE_STATUS_NO_DOCS:
        return TScanStatus::NoDocs;
    case SANE_STATUS_COVER_OPEN:
        return TScanStatus::CoverOpen;
    case SANE_STATUS_IO_ERROR:
        return TScanStatus::IoError;
    case SANE_STATUS_NO_MEM:
        return TScanStatus::NoMemory;
    case SANE_STATUS_ACCESS_DENIED:
        return TScanStatus::AccessDenied;
    default:
        return TScanStatus::Other;
    }
}

[[noreturn]] void Fail(SANE_Status status)
{
    throw EScannerError(StatusOf(status), sane_strstatus(status));
}

TScanFrame FrameOf(SANE_Frame frame)
{
    switch (frame) {
    case SANE_FRAME_RGB:
        return TScanFrame::Rgb;
    case SANE_FRAME_RED:
        return TScanFrame::Red;
    case SANE_FRAME_GREEN:
        return TScanFrame::Green;
    case SANE_FRAME_BLUE:
        return TScanFrame::Blue;
    case SANE_FRAME_GRAY:
        return TScanFrame::Gray;
    default:
        throw EScannerError(TScanStatus::Unsupported, "Unsupported frame format");
    }
}

class SaneHandle final : public ScannerHandle {
public:
    explicit SaneHandle(SANE_Handle handle)
        : m_handle(handle)
    {
    }
    ~SaneHandle() override
    {
        std::lock_guard lock(m_cancelLock);
        sane_close(m_handle);
        m_handle = nullptr;
    }

    std::vector<std::string> TextChoices(const std::string& option) override
    {
        std::vector<std::string> choices;
        const auto [index, d] = Find(option);
        if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                choices.emplace_back(*s);
        return choices;
    }

    std::optional<std::string> GetText(const std::string& option) override
    {
        const auto [index, d] = Find(option);
        if (!d || d->type != SANE_TYPE_STRING)
            return std::nullopt;
        // One byte more than the option's size, so a terminator is there even when the backend
        // fills all d->size bytes; the resize below then cuts the text at the first zero.
        std::string value(static_cast<size_t>(d->size) + 1, '\0');
        if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        value.resize(std::strlen(value.c_str()));
        return value;
    }

    std::optional<double> GetNumber(const std::string& option) override
    {
        const auto [index, d] = Find(option);
        if (!d || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return std::nullopt;
        // A vector option answers all its words; the first stands for it.
        std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word));
        if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL)
            || sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : static_cast<double>(words[0]);
    }

    bool SetNumber(const std::string& option, double value) override
    {
        const auto [index, d] = Find(option);
        if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
            return false;
        SANE_Word word = 0;
        // Backends differ in the type of the same option ("resolution" is fixed point in some,
        // a whole number in others): the descriptor decides.
        switch (d->type) {
        case SANE_TYPE_INT:
            word = static_cast<SANE_Word>(std::lround(value));
            break;
        case SANE_TYPE_FIXED:
            word = SANE_FIX(value);
            break;
        case SANE_TYPE_BOOL:
            word = value != 0 ? SANE_TRUE : SANE_FALSE;
            break;
        default:
            return false;
        }
        std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word), word);
        return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
    }

    bool SetText(const std::string& option, const std::string& value) override
    {
        const auto [index, d] = Find(option);
        if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->type != SANE_TYPE_STRING
            || value.size() >= static_cast<size_t>(d->size))
            return false;
        std::string buffer(value);
        buffer.resize(static_cast<size_t>(d->size), '\0');
        return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) == SANE_STATUS_GOOD;
    }

    void Start() override
    {
        const SANE_Status status = sane_start(m_handle);
        if (status != SANE_STATUS_GOOD)
            Fail(status);
    }

    TScanParameters Parameters() override
    {
        SANE_Parameters p {};
        const SANE_Status status = sane_get_parameters(m_handle, &p);
        if (status != SANE_STATUS_GOOD)
            Fail(status);
        TScanParameters result;
        result.format = FrameOf(p.format);
        result.lastFrame = p.last_frame == SANE_TRUE;
        result.bytesPerLine = p.bytes_per_line;
        result.pixelsPerLine = p.pixels_per_line;
        // SANE gives -1 here when the height is not known before the scan; it is passed on
        // unchanged.
        result.lines = p.lines;
        result.depth = p.depth;
        return result;
    }

    // Returns 0 at the end of a frame and may return fewer bytes than asked for, so the caller
    // reads in a loop.
    size_t Read(uint8_t* buffer, size_t size) override
    {
        SANE_Int length = 0;
        // Limited before the conversion, because SANE_Int is a signed 32-bit type: a request for 3
        // GiB asks for 1 GiB instead of turning negative.
        const SANE_Int max = static_cast<SANE_Int>(std::min<size_t>(size, 1 << 30));
        const SANE_Status status = sane_read(m_handle, buffer, max, &length);
        if (status == SANE_STATUS_EOF)
            return 0;
        if (status != SANE_STATUS_GOOD)
            Fail(status);
        return static_cast<size_t>(length);
    }

    void Cancel() override
    {
        // The handle is closed under the same lock, so a cancel from another thread never meets a
        // closed handle.
        std::lock_guard lock(m_cancelLock);
        if (m_handle)
            sane_cancel(m_handle);
    }

private:
    std::pair<SANE_Int, const SANE_Option_Descriptor*> Find(const std::string& name)
    {
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
            if (!d)
                return { 0, nullptr };
            if (d->name && name == d->name)
                return SANE_OPTION_IS_ACTIVE(d->cap) ? std::pair { i, d } : std::pair { 0, nullptr };
        }
    }

    // Taken only for closing and cancelling. Start and Read work without it, so a cancel from
    // another thread can get through while a read is blocking.
    std::mutex m_cancelLock;
    SANE_Handle m_handle;
};

} // namespace

// Handles from Open must be destroyed before their source, since their destructor calls
// sane_close, which must not follow sane_exit.
SaneScannerSource::~SaneScannerSource()
{
    if (m_initialised)
        sane_exit();
}

void SaneScannerSource::Init()
{
    if (m_initialised)
        return;
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        throw std::runtime_error("SANE could not be initialised");
    // Set only after success, so a failed Init can be tried again and the destructor leaves out
    // sane_exit.
    m_initialised = true;
}

std::vector<std::string> SaneScannerSource::ListDevices()
{
    const SANE_Device** devices = nullptr;
    // SANE_FALSE asks for network scanners as well as local ones. The array belongs to libsane and
    // lasts only until the next such call, which is why the names are copied.
    const SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD)
        Fail(status);
    std::vector<std::string> names;
    for (const SANE_Device** d = devices; d && *d; ++d)
        names.emplace_back((*d)->name);
    return names;
}

std::unique_ptr<ScannerHandle> SaneScannerSource::Open(const std::string& name)
{
    // An empty name would open the first device: only a named device is opened.
    if (name.empty())
        throw EScannerError(TScanStatus::Invalid, sane_strstatus(SANE_STATUS_INVAL));
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.c_str(), &handle);
    if (status != SANE_STATUS_GOOD)
        Fail(status);
    return std::make_unique<SaneHandle>(handle);
}

} // namespace pb
