#include "sessions/DeviceSession.h"

#include "core/AppUtils.h"

#include <QIODevice>
#include <QTimer>

#include <limits>

namespace pb {

namespace {

// How many bytes the UTF-8 sequence led by c takes; 1 for a byte that cannot lead one.
size_t SequenceLength(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 1;
}

} // namespace

TDeviceSession::TDeviceSession(SubscriberManager& dispatcher, const std::string& id)
    : TSubscriber(dispatcher, id)
{
}

bool TDeviceSession::RefuseEdition()
{
    if (!IsVarnelProduct())
        return false;
    Fail("Feature not supported for Varnel");
    return true;
}

void TDeviceSession::Fail(const std::string& text)
{
    if (m_ended)
        return;
    m_ended = true;
    EndWithError(text);
}

void TDeviceSession::End()
{
    if (m_ended)
        return;
    m_ended = true;
    SendLast();
}

int TDeviceSession::IntKey(const Json* params, const char* key, int fallback)
{
    if (!params || !params->is_object())
        return fallback;
    const auto it = params->find(key);
    if (it == params->end() || !it->is_number_integer())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        return value > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? fallback : static_cast<int>(value);
    }
    const auto value = it->get<int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}

std::string TDeviceSession::TextKey(const Json* params, const char* key, const std::string& fallback)
{
    if (!params || !params->is_object())
        return fallback;
    const auto it = params->find(key);
    return it != params->end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string TDeviceSession::TakeText(std::string& pending, bool all)
{
    size_t cut = pending.size();
    if (!all) {
        // Look back over at most three continuation bytes for the byte that leads them.
        for (size_t back = 1; back <= 4 && back <= pending.size(); ++back) {
            const auto c = static_cast<unsigned char>(pending[pending.size() - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            if (SequenceLength(c) > back)
                cut = pending.size() - back;
            break;
        }
    }
    std::string text = pending.substr(0, cut);
    pending.erase(0, cut);
    return text;
}

void TDeviceSession::CloseDevice(std::unique_ptr<QIODevice> owned, bool drain)
{
    if (!owned)
        return;
    owned->disconnect();
    if (!drain || !owned->isOpen() || owned->bytesToWrite() == 0) {
        owned->close();
        return;
    }
    // A page that writes and closes at once must not lose the end of what it wrote: the device
    // is closed when its write buffer is empty, or when the limit has passed.
    QIODevice* device = owned.release();
    auto finish = [device] {
        device->disconnect();
        device->close();
        device->deleteLater();
    };
    QObject::connect(device, &QIODevice::bytesWritten, device, [device, finish] {
        if (device->bytesToWrite() == 0)
            finish();
    });
    QTimer::singleShot(kDrainLimit, device, finish);
}

} // namespace pb
