/*
 * Turns a page's port name and setting ordinals into a configured, open QSerialPort and turns away
 * paths that are not serial devices. The settings must pass Valid before ApplySerialSettings,
 * which indexes its tables with them unchecked. ApplySerialSettings must run before
 * TryOpenSerialPort and with the same path, because the open uses the name stored in the port
 * while the first check uses the path argument.
 */
#include "sessions/SerialPort.h"

#include "sessions/PortDevices.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <sys/stat.h>

namespace pb {

namespace {

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// Compares device numbers rather than names, and stat follows links, so two paths to one device
// match. A path that is gone gives false.
bool SameDevice(const std::string& path, dev_t rdev)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

} // namespace

// The default of -1 fails each ordinal's range, so a setting the page left out is refused rather
// than taken as 0.
bool TSerialLineSettings::Valid() const
{
    return BaudRate != 0 && InRange(DataBits, 0, 3) && InRange(FlowControl, 0, 3) && InRange(Parity, 0, 4)
        && InRange(StopBits, 0, 2);
}

TSerialLineSettings TSerialLineSettings::Read(const std::function<int32_t(const char* key, int32_t fallback)>& read)
{
    TSerialLineSettings settings;
    settings.BaudRate = read("baud_rate", 0);
    settings.DataBits = read("data_bits", -1);
    settings.FlowControl = read("flow_control", -1);
    settings.Parity = read("parity", -1);
    settings.StopBits = read("stop_bits", -1);
    return settings;
}

// "ttyS0" gives "/dev/ttyS0". Empty text gives "/dev/", a directory, which TryOpenSerialPort
// reports as NotSerial.
std::string SerialPortPath(const std::string& port)
{
    return !port.empty() && port.front() == '/' ? port : "/dev/" + port;
}

void ApplySerialSettings(QSerialPort& port, const std::string& path, const TSerialLineSettings& settings)
{
    // The position is the ordinal, so DataBits 1 picks Data7. Each table must stay as long as its
    // range in Valid.
    static const QSerialPort::DataBits bits[]
        = { QSerialPort::Data8, QSerialPort::Data7, QSerialPort::Data6, QSerialPort::Data5 };
    static const QSerialPort::Parity parities[] = { QSerialPort::NoParity, QSerialPort::OddParity,
        QSerialPort::EvenParity, QSerialPort::MarkParity, QSerialPort::SpaceParity };
    // Qt would take OneAndHalfStop on Unix and quietly send one stop bit.
    static const QSerialPort::StopBits stops[] = { QSerialPort::OneStop, QSerialPort::TwoStop, QSerialPort::TwoStop };
    static const QSerialPort::FlowControl flows[] = { QSerialPort::NoFlowControl, QSerialPort::SoftwareControl,
        QSerialPort::HardwareControl, QSerialPort::NoFlowControl };
    port.setPortName(QString::fromStdString(path));
    port.setParity(parities[settings.Parity]);
    port.setBaudRate(settings.BaudRate);
    port.setDataBits(bits[settings.DataBits]);
    port.setStopBits(stops[settings.StopBits]);
    port.setFlowControl(flows[settings.FlowControl]);
}

std::vector<std::string> SerialPortNames()
{
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.systemLocation().toStdString());
    return names;
}

bool IsSerialDevice(dev_t rdev)
{
    if (IsSerialKindDevice(rdev))
        return true;
    // The list is fetched anew on each call, so a port plugged in since the last attempt is found.
    for (const std::string& port : SerialPortNames())
        if (SameDevice(port, rdev))
            return true;
    return false;
}

TSerialOpenResult TryOpenSerialPort(QSerialPort& port, const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return TSerialOpenResult::Missing;
    if (!S_ISCHR(st.st_mode) || !IsSerialDevice(st.st_rdev))
        return TSerialOpenResult::NotSerial;
    if (!port.open(QIODevice::ReadWrite))
        return TSerialOpenResult::Failed;
    struct stat opened { };
    if (::fstat(static_cast<int>(port.handle()), &opened) != 0 || !S_ISCHR(opened.st_mode)
        || !IsSerialDevice(opened.st_rdev)) {
        port.close();
        return TSerialOpenResult::NotSerial;
    }
    return TSerialOpenResult::Opened;
}

} // namespace pb
