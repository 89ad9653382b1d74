#pragma once

// The serial-port pieces that the serial printer kind and the serial sessions share: the line
// settings a page sends (ordinals of the data bits, flow control, parity and stop bits) and their
// check, their application to a QSerialPort, the ports the serial port list shows, and one open
// attempt that takes only a serial device, checked on the path and on the opened descriptor.
// A unit of its own (target pb_serial_port) so that both users link it without linking each
// other.
//
// Thread: the thread that owns the QSerialPort (the GUI thread in the program). No exceptions.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class QSerialPort;

namespace pb {

/// The line settings by their ordinals: data bits 0 = 8, 1 = 7, 2 = 6, 3 = 5; flow control 0 none,
/// 1 XON/XOFF, 2 hardware, 3 no handshake either; parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
/// stop bits 0 one, 1 one and a half, 2 two. BaudRate is the literal rate in bits per second.
struct TSerialLineSettings {
    int32_t BaudRate = 0;
    int32_t DataBits = -1;
    int32_t FlowControl = -1;
    int32_t Parity = -1;
    int32_t StopBits = -1;

    /// A rate other than 0 and every ordinal in its range.
    bool Valid() const;

    /// The settings from the members "baud_rate", "data_bits", "flow_control", "parity" and
    /// "stop_bits", each read by read(key, default) (0 for the rate, -1 for the ordinals), so that
    /// each caller keeps its own rule for a member of the wrong type.
    static TSerialLineSettings Read(const std::function<int32_t(const char* key, int32_t fallback)>& read);
};

/// The device path of a port name: an absolute name as it stands, else under /dev/.
std::string SerialPortPath(const std::string& port);

/// Sets path and the (valid) settings on port, in the order parity, baud rate, data bits, stop
/// bits, flow control. One and a half stop bits are asked for as two: termios knows one or two,
/// and a UART sends 1.5 for "two" at 5 data bits.
void ApplySerialSettings(QSerialPort& port, const std::string& path, const TSerialLineSettings& settings);

/// The ports to offer pages, as the serial port list shows them: their device paths.
std::vector<std::string> SerialPortNames();

/// Whether the character device rdev may be opened as a serial port: a serial kind by its kernel
/// name (core/PortDevices.h, which also admits the test device) or a port of the list.
bool IsSerialDevice(dev_t rdev);

enum class TSerialOpenResult {
    Missing, ///< nothing at the path (yet): worth another try
    NotSerial, ///< the path or the opened descriptor is no serial device: never opened / closed again
    Failed, ///< the open failed (busy, permissions): worth another try
    Opened,
};

/// One attempt to open port (its name set by ApplySerialSettings) read-write. The device the path
/// names is checked before the open, which already sets the line up, and the opened descriptor
/// again, since the path may have been replaced in between.
TSerialOpenResult TryOpenSerialPort(QSerialPort& port, const std::string& path);

} // namespace pb
