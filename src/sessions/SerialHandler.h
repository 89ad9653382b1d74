#pragma once

#include "dispatch/HandlerRegistry.h"
#include "sessions/DeviceSession.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QSerialPort;
class QTimer;

namespace pb {

/// The "serial" operation: opens a serial port for a page and relays text both ways until the
/// page closes the session or its connection ends. Everything runs on the GUI thread; the port
/// (Qt SerialPort) is driven by the Qt event loop, and an open that fails is retried by a timer,
/// so the GUI thread never waits on a device.
///
/// Only serial devices may be opened: ports the serial port list shows and device nodes of the
/// serial kinds (ttyS, ttyUSB, ttyACM, ttyAMA, rfcomm), checked on the device the path names and
/// again on the opened descriptor (printing/SerialPort.h, shared with the serial printer kind).
/// Tests may allow one more device (their own pseudo-terminal) through the environment variable
/// kTestPortDeviceVariable (core/PortDevices.h).
///
/// What the page sends while the open is retried waits (up to kMaxWaitingBytes of text) and is
/// handled in order once the port is open; only "close" is taken at once. A device that goes away
/// while open (unplugged) ends the session: the text received so far, an error reply naming the
/// port, then the last reply.
class TSerialHandler : public TDeviceSession {
public:
    static constexpr int kCode = 10;
    static constexpr const char* kParametersError = "Serial Port required parameters were not specified or are invalid";
    /// Text that may wait for a port that is not open yet; more fails the session.
    static constexpr size_t kMaxWaitingBytes = 16u << 20;

    TSerialHandler(SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data);
    ~TSerialHandler() override;

    static void Register(THandlerRegistry& registry);

    /// How often a port that does not open is tried again, and for how long (250 ms, 180 s).
    /// Tests shorten them; GUI thread, before the handler is made.
    static void SetOpenTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit);

private:
    // One open attempt: true when the session left the opening state (open, or refused).
    bool TryOpen();
    void OnOpenTimer();
    void OnSerialMessage(const Json* params);
    // Keeps what a message asks of the port until the port is open.
    void KeepUntilOpen(const Json& params);
    void HandleKept();
    void OnSerialData();
    void OnSerialError(int error);
    void Flush();

    std::unique_ptr<QSerialPort> m_serial;
    std::unique_ptr<QTimer> m_openTimer;
    std::chrono::steady_clock::time_point m_openStart;
    std::chrono::milliseconds m_openLimit { 0 };
    std::string m_port;
    std::string m_path;
    int m_flowControl = -1;
    bool m_opened = false;
    std::string m_endMarker;
    std::string m_buffer;
    std::vector<Json> m_kept;
    size_t m_keptBytes = 0;
};

} // namespace pb
