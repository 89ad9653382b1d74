#include "devices/SerialHandler.h"

#include "core/PortDevices.h"

#include "devices/Handlers.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pb {

namespace {

std::atomic<std::chrono::milliseconds::rep> g_openInterval {250};
std::atomic<std::chrono::milliseconds::rep> g_openLimit {180000};

bool SameDevice(const std::string& path, dev_t rdev)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

QSerialPort::DataBits DataBitsOf(int value)
{
    static const QSerialPort::DataBits bits[] = {QSerialPort::Data8, QSerialPort::Data7, QSerialPort::Data6, QSerialPort::Data5};
    return bits[value];
}

QSerialPort::Parity ParityOf(int value)
{
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
                                                   QSerialPort::MarkParity, QSerialPort::SpaceParity};
    return parities[value];
}

QSerialPort::StopBits StopBitsOf(int value)
{
    // termios has one or two stop bits; a UART sends 1.5 for "two" at 5 data bits, so 1.5 is
    // asked for as two (Qt refuses OneAndHalfStop on Unix, and the port would never open).
    static const QSerialPort::StopBits stops[] = {QSerialPort::OneStop, QSerialPort::TwoStop, QSerialPort::TwoStop};
    return stops[value];
}

QSerialPort::FlowControl FlowControlOf(int value)
{
    static const QSerialPort::FlowControl flows[] = {QSerialPort::NoFlowControl, QSerialPort::SoftwareControl,
                                                     QSerialPort::HardwareControl, QSerialPort::NoFlowControl};
    return flows[value];
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

} // namespace

TSerialHandler::TSerialHandler(SubscriberManager& dispatcher, int, const std::string& id, HandlerData data)
    : TDeviceSession(dispatcher, id)
{
    if (RefuseEdition())
        return;
    const Json* params = data.params;
    m_port = TextKey(params, "port", "");
    const int baudRate = IntKey(params, "baud_rate", 0);
    const int dataBits = IntKey(params, "data_bits", -1);
    m_flowControl = IntKey(params, "flow_control", -1);
    const int parity = IntKey(params, "parity", -1);
    const int stopBits = IntKey(params, "stop_bits", -1);
    m_endMarker = TextKey(params, "end", "\r\n");
    if (m_port.empty() || baudRate == 0 || !InRange(dataBits, 0, 3) || !InRange(m_flowControl, 0, 3) ||
        !InRange(parity, 0, 4) || !InRange(stopBits, 0, 2)) {
        Fail(kParametersError);
        return;
    }
    m_path = m_port.front() == '/' ? m_port : "/dev/" + m_port;

    m_serial = std::make_unique<QSerialPort>();
    m_serial->setPortName(QString::fromStdString(m_path));
    m_serial->setParity(ParityOf(parity));
    m_serial->setBaudRate(baudRate);
    m_serial->setDataBits(DataBitsOf(dataBits));
    m_serial->setStopBits(StopBitsOf(stopBits));
    m_serial->setFlowControl(FlowControlOf(m_flowControl));
    QObject::connect(m_serial.get(), &QSerialPort::readyRead, m_serial.get(), [this] { OnSerialData(); });
    QObject::connect(m_serial.get(), &QSerialPort::errorOccurred, m_serial.get(), [this](QSerialPort::SerialPortError error) {
        // A device that went away (unplugged) reports a resource error on every notification;
        // the port is closed so that nothing spins. The session stays until the page ends it.
        if (error == QSerialPort::ResourceError && m_serial->isOpen())
            m_serial->close();
    });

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
    registry.Register(kCode, devices::FactoryOf<TSerialHandler>());
}

void TSerialHandler::SetOpenTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
{
    g_openInterval = interval.count();
    g_openLimit = limit.count();
}

std::vector<std::string> TSerialHandler::PortNames()
{
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.systemLocation().toStdString());
    return names;
}

bool TSerialHandler::IsSerialDevice(dev_t rdev)
{
    if (IsSerialKindDevice(rdev))
        return true;
    for (const std::string& port : PortNames())
        if (SameDevice(port, rdev))
            return true;
    return false;
}

bool TSerialHandler::TryOpen()
{
    struct stat st {};
    // A port that is not there (yet) is tried again: a device may be plugged in meanwhile.
    if (::stat(m_path.c_str(), &st) != 0)
        return false;
    // The device the path names is checked before the open, which already sets the line up.
    if (!S_ISCHR(st.st_mode) || !IsSerialDevice(st.st_rdev)) {
        Fail("Could not open the port " + m_port + ". Not a serial port");
        return true;
    }
    if (!m_serial->open(QIODevice::ReadWrite))
        return false;
    // The path may have been replaced between the check and the open: the descriptor decides.
    struct stat opened {};
    if (::fstat(static_cast<int>(m_serial->handle()), &opened) != 0 || !S_ISCHR(opened.st_mode) ||
        !IsSerialDevice(opened.st_rdev)) {
        m_serial->close();
        Fail("Could not open the port " + m_port + ". Not a serial port");
        return true;
    }
    m_opened = true;
    SendData(Json {{"result", "Open"}}, false);
    return true;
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
        if (!m_opened)
            return;
        if (m_serial->isOpen() && m_flowControl == 0) {
            if (const auto it = params->find("rts"); it != params->end())
                m_serial->setRequestToSend(flag(*it));
            if (params->contains("cts"))
                SendData(Json {{"cts", (m_serial->pinoutSignals() & QSerialPort::ClearToSendSignal) != 0}}, false);
            if (const auto it = params->find("dtr"); it != params->end())
                m_serial->setDataTerminalReady(flag(*it));
            if (params->contains("dsr"))
                SendData(Json {{"dsr", (m_serial->pinoutSignals() & QSerialPort::DataSetReadySignal) != 0}}, false);
        }
    } catch (const std::exception&) {
        // A key of the wrong kind skips the rest of the modem-line keys; "data" is still written.
    }
    if (!m_opened)
        return;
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
        SendData(Json {{"data", std::move(text)}}, false);
}

} // namespace pb
