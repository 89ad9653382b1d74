#include "sessions/SerialHandler.h"

#include "sessions/Handlers.h"
#include "sessions/SerialPort.h"

#include <QSerialPort>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>

namespace pb {

namespace {

std::atomic<std::chrono::milliseconds::rep> g_openInterval { 250 };
std::atomic<std::chrono::milliseconds::rep> g_openLimit { 180000 };

// Whether the open port's line was hung up or is in error: nothing more will come from it.
bool HungUp(const QSerialPort& port)
{
    pollfd fd { static_cast<int>(port.handle()), POLLIN, 0 };
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

TSerialHandler::TSerialHandler(SubscriberManager& dispatcher, int, const std::string& id, HandlerData data)
    : TDeviceSession(dispatcher, id)
{
    if (RefuseEdition())
        return;
    const Json* params = data.params;
    m_port = TextKey(params, "port", "");
    const TSerialLineSettings line = TSerialLineSettings::Read(
        [params](const char* key, int32_t fallback) { return IntKey(params, key, fallback); });
    m_flowControl = line.FlowControl;
    m_endMarker = TextKey(params, "end", "\r\n");
    if (m_port.empty() || !line.Valid()) {
        Fail(kParametersError);
        return;
    }
    m_path = SerialPortPath(m_port);

    m_serial = std::make_unique<QSerialPort>();
    ApplySerialSettings(*m_serial, m_path, line);
    QObject::connect(m_serial.get(), &QSerialPort::readyRead, m_serial.get(), [this] { OnSerialData(); });
    QObject::connect(m_serial.get(), &QSerialPort::errorOccurred, m_serial.get(),
        [this](QSerialPort::SerialPortError error) { OnSerialError(static_cast<int>(error)); });

    // Messages are taken from the start: while the port is not open yet, the page can still end
    // the session with "close"; everything else waits for the open.
    OnMessageReceived = [this](const MessageObject& message, int kind) {
        if (kind == mkJson)
            OnSerialMessage(message.params);
    };
    m_openStart = std::chrono::steady_clock::now();
    m_openLimit = std::chrono::milliseconds(g_openLimit.load());
    if (TryOpen())
        return;
    m_openTimer = std::make_unique<QTimer>();
    m_openTimer->setInterval(static_cast<int>(g_openInterval.load()));
    QObject::connect(m_openTimer.get(), &QTimer::timeout, m_openTimer.get(), [this] { OnOpenTimer(); });
    m_openTimer->start();
}

TSerialHandler::~TSerialHandler()
{
    m_openTimer.reset();
    CloseDevice(std::move(m_serial), true);
}

void TSerialHandler::Register(THandlerRegistry& registry)
{
    registry.Register(kCode, "serial", FactoryOf<TSerialHandler>());
}

void TSerialHandler::SetOpenTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
{
    g_openInterval = interval.count();
    g_openLimit = limit.count();
}

bool TSerialHandler::TryOpen()
{
    switch (TryOpenSerialPort(*m_serial, m_path)) {
    case TSerialOpenResult::Missing: // a device may be plugged in meanwhile
    case TSerialOpenResult::Failed:
        return false;
    case TSerialOpenResult::NotSerial:
        Fail("Could not open the port " + m_port + ". Not a serial port");
        return true;
    case TSerialOpenResult::Opened:
        break;
    }
    m_opened = true;
    SendData(Json { { "result", "Open" } }, false);
    HandleKept();
    return true;
}

void TSerialHandler::KeepUntilOpen(const Json& params)
{
    // Only the keys the open port acts on, in their order; a "data" of the wrong kind keeps
    // that kind, so that the message fails as it would have.
    Json kept = Json::object();
    size_t bytes = 64;
    for (const auto& [key, value] : params.items()) {
        if (key == "data" && value.is_string()) {
            bytes += value.get_ref<const std::string&>().size();
            kept[key] = value;
        } else if (key == "data") {
            kept[key] = value.is_structured() ? Json::object() : Json();
        } else if (key == "close" || key == "rts" || key == "cts" || key == "dtr" || key == "dsr") {
            kept[key] = value.is_boolean() ? value : Json();
        }
    }
    if (m_keptBytes + bytes > kMaxWaitingBytes) {
        m_kept.clear();
        Fail("Could not open the port " + m_port + ". Too much data is waiting for it");
        return;
    }
    m_keptBytes += bytes;
    m_kept.push_back(std::move(kept));
}

void TSerialHandler::HandleKept()
{
    std::vector<Json> kept = std::move(m_kept);
    m_kept.clear();
    m_keptBytes = 0;
    for (const Json& params : kept) {
        if (Ended())
            return;
        try {
            OnSerialMessage(&params);
        } catch (const std::exception&) {
            // As the dispatcher drops a message whose handling fails: the next one still goes.
        }
    }
}

void TSerialHandler::OnSerialError(int error)
{
    // A device that went away reports an error on every notification: a resource error when its
    // node is gone (EIO), a read error at the end of file of a line that was hung up (an unplugged
    // USB adapter, a closed terminal). The port is closed so that nothing spins, and the page
    // learns that its session is over. Other read errors pass.
    if (!m_opened || !m_serial->isOpen())
        return;
    if (error != QSerialPort::ResourceError && !(error == QSerialPort::ReadError && HungUp(*m_serial)))
        return;
    const QByteArray rest = m_serial->readAll();
    m_buffer.append(rest.constData(), static_cast<size_t>(rest.size()));
    m_serial->disconnect();
    m_serial->close();
    if (Ended())
        return;
    std::string text = TakeText(m_buffer, true);
    if (!text.empty())
        SendData(Json { { "data", std::move(text) } }, false);
    Fail("The port " + m_port + " is no longer available");
}

void TSerialHandler::OnOpenTimer()
{
    if (Ended()) {
        m_openTimer->stop();
        return;
    }
    if (std::chrono::steady_clock::now() - m_openStart >= m_openLimit) {
        m_openTimer->stop();
        Fail("Could not open the port " + m_port + ". Timeout");
        return;
    }
    if (TryOpen())
        m_openTimer->stop();
}

void TSerialHandler::OnSerialMessage(const Json* params)
{
    if (!params || !params->is_object() || Ended())
        return;
    if (!m_opened) {
        if (const auto it = params->find("close"); it != params->end() && it->is_boolean() && it->get<bool>())
            End();
        else
            KeepUntilOpen(*params);
        return;
    }
    auto flag = [](const Json& value) {
        if (!value.is_boolean())
            throw std::invalid_argument("not a Boolean");
        return value.get<bool>();
    };
    try {
        if (const auto it = params->find("close"); it != params->end() && flag(*it)) {
            End();
            return;
        }
        if (m_serial->isOpen() && m_flowControl == 0) {
            if (const auto it = params->find("rts"); it != params->end())
                m_serial->setRequestToSend(flag(*it));
            if (params->contains("cts"))
                SendData(Json { { "cts", (m_serial->pinoutSignals() & QSerialPort::ClearToSendSignal) != 0 } }, false);
            if (const auto it = params->find("dtr"); it != params->end())
                m_serial->setDataTerminalReady(flag(*it));
            if (params->contains("dsr"))
                SendData(Json { { "dsr", (m_serial->pinoutSignals() & QSerialPort::DataSetReadySignal) != 0 } }, false);
        }
    } catch (const std::exception&) {
        // A key of the wrong kind skips the rest of the modem-line keys; "data" is still written.
    }
    const auto it = params->find("data");
    if (it == params->end())
        return;
    if (it->is_object() || it->is_array())
        throw std::invalid_argument("\"data\" is not a text");
    if (!it->is_string() || it->get_ref<const std::string&>().empty())
        return;
    const std::string& text = it->get_ref<const std::string&>();
    if (m_serial->write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        throw std::runtime_error("Could not write to the port " + m_port);
    // Hands the device what it takes now; the rest follows as the port becomes writable.
    m_serial->flush();
}

void TSerialHandler::OnSerialData()
{
    if (Ended())
        return;
    const QByteArray bytes = m_serial->readAll();
    m_buffer.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    // An empty end marker sends every read; a buffer that reached the cap goes without one.
    if (m_endMarker.empty() || m_buffer.find(m_endMarker) != std::string::npos || m_buffer.size() >= kMaxPendingBytes)
        Flush();
}

void TSerialHandler::Flush()
{
    std::string text = TakeText(m_buffer);
    if (!text.empty())
        SendData(Json { { "data", std::move(text) } }, false);
}

} // namespace pb
