#include "printing/kinds/ClientPrintPrinterParser.h"

#include "core/AppUtils.h"
#include "printing/kinds/DeviceOutput.h"
#include "printing/kinds/FileCopy.h"
#include "printing/printer/PrinterInfo.h"
#include "printing/printer/PrinterSelection.h"
#include "printing/printer/WorkerWait.h"
#include "prompts/PrintDialog.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace pb {

namespace {

constexpr std::size_t kNetworkChunk = 10485760; // for a file that sendfile refuses
constexpr std::size_t kPortChunk = 1024;

std::atomic<int64_t> g_sendTimeoutMs { 20000 };
std::atomic<int64_t> g_sendFloorMs { 60000 };
std::atomic<int64_t> g_sendBytesPerSecond { 65536 };
std::atomic<int64_t> g_serialOpenIntervalMs { 250 };
std::atomic<int64_t> g_serialOpenLimitMs { 180000 };
std::atomic<int64_t> g_portWriteFloorMs { 60000 };
std::atomic<int64_t> g_portBytesPerSecond { 16384 };

/// When the writes and the drain of bytes to a port must have ended: one second per
/// bytesPerSecond bytes, at least the floor.
std::chrono::steady_clock::time_point PortDeadline(uint64_t bytes, int64_t bytesPerSecond)
{
    const uint64_t seconds = bytes / static_cast<uint64_t>(std::max<int64_t>(bytesPerSecond, 1));
    return std::chrono::steady_clock::now()
        + std::chrono::milliseconds(std::max<int64_t>(
            g_portWriteFloorMs.load(), static_cast<int64_t>(std::min<uint64_t>(seconds, 1u << 30)) * 1000));
}

/// Closes a descriptor on every path.
class TDescriptor {
public:
    explicit TDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~TDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

/// "120 s", or "1500 ms" for a time that is not whole seconds.
std::string DurationText(std::chrono::milliseconds time)
{
    const int64_t ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string CrLf()
{
    return "\r\n";
}

/// What the print operation chose on the printer object for the job before its kind prints (the
/// raw mode): a wait of the kind, in which other jobs may run, puts it back.
TPrinterSelection OperationChoice(TPrinter& printer)
{
    TPrinterSelection choice;
    choice.RawMode = printer.RawMode();
    return choice;
}

/// The print dialog's settings on the printer selected for the job.
void ApplyDialogSettings(TPrinter& printer, const TPrintDialogChoice& choice)
{
    // The orientation first: the duplex is the one of the sheet as it lies.
    if (choice.Orientation)
        printer.SetOrientation(*choice.Orientation != 0 ? 1 : 0);
    if (choice.Paper)
        printer.PaperSize().SetPaperName(*choice.Paper);
    if (choice.Tray && !choice.Tray->empty())
        printer.SetBinName(*choice.Tray);
    if (choice.Duplex && *choice.Duplex >= doDefault && *choice.Duplex <= doDuplexShortEdge)
        printer.SetDuplex(static_cast<TDuplexOption>(*choice.Duplex));
    if (choice.Copies)
        printer.SetCopies(*choice.Copies);
    if (choice.Collate)
        printer.Collate = *choice.Collate;
}

} // namespace

void TClientPrintPrinterParser::PrintDocument(
    TJobFileInfo& info, TPrinter& printer, std::unique_ptr<TCustomPaperSize> custom)
{
    std::unique_ptr<TFileBase> document = info.CreateFile(printer);
    if (custom)
        document->CustomPaperSize = std::move(custom);
    document->Print();
}

// ---------------------------------------------------------------------------------------------

TDefaultPrinter::TDefaultPrinter(const Json&)
{
    if (pb::Printer)
        m_name = pb::Printer->PrinterName();
}

void TDefaultPrinter::Print(TJobFileInfo& info, TPrinter& printer)
{
    CheckCopies(Copies);
    printer.SelectForJob("*");
    m_name = printer.PrinterName();
    printer.SetCopies(Copies);
    printer.SetTitle(info.FileName);
    PrintDocument(info, printer);
}

// ---------------------------------------------------------------------------------------------

TInstalledPrinter::TInstalledPrinter(const Json& description)
{
    RequestedName = MemberString(description, "name");
    const int32_t duplex = MemberInt(description, "duplex", 0);
    if (duplex < 0 || duplex > 3)
        throw std::runtime_error("Invalid values");
    Duplex = static_cast<TDuplexOption>(duplex);
    PaperName = MemberString(description, "paper");
    TrayName = MemberString(description, "tray");
    UseDefaultIfNotExist = MemberBool(description, "use_default", false);
    AutoDetectRawModeDataType = MemberBool(description, "auto_detect_raw_mode_data_type", false);
}

void TInstalledPrinter::Print(TJobFileInfo& info, TPrinter& printer)
{
    CheckCopies(Copies);
    // Every setting starts from the printer's defaults: an empty paper or tray is its own, and
    // nothing an earlier job set stays.
    try {
        printer.SelectForJob(RequestedName);
    } catch (const std::exception& e) {
        if (!UseDefaultIfNotExist)
            throw std::runtime_error(e.what());
        printer.SelectForJob("*");
    }
    m_name = printer.PrinterName();

    const bool custom = TCustomPaperSize::IsCustom(PaperName);
    if (!PaperName.empty() && !custom)
        printer.PaperSize().SetPaperName(PaperName);
    std::unique_ptr<TCustomPaperSize> customSize;
    if (custom)
        customSize = std::make_unique<TCustomPaperSize>(PaperName);
    if (!TrayName.empty())
        printer.SetBinName(TrayName);

    printer.SetDuplex(Duplex);
    printer.SetCopies(Copies);
    printer.SetTitle(info.FileName);
    if (AutoDetectRawModeDataType && GetPrinterDriverVersion(GetPrinterDriverName(printer.PrinterName())) == 4)
        printer.SetRawDataType("XPS_PASS");
    else
        printer.SetRawDataType("RAW");

    PrintDocument(info, printer, std::move(customSize));
}

// ---------------------------------------------------------------------------------------------

TParallelPrinter::TParallelPrinter(const Json& description)
{
    Port = MemberString(description, "port");
    if (Port.empty())
        throw std::runtime_error("ParallelPrinter: Port Name is required");
}

void TParallelPrinter::Print(TJobFileInfo& info, TPrinter&)
{
    CheckCopies(Copies);
    m_name = Port;
    TFileChunks file(info.FilePath(), kPortChunk);
    const std::string refused = "Could not print to port \"" + Port + "\"";
    TDescriptor port(OpenParallelPort(Port));
    if (port.Get() < 0)
        throw std::runtime_error(refused);
    const auto deadline = PortDeadline(file.Size() * static_cast<uint64_t>(Copies), g_portBytesPerSecond.load());
    file.Copy(Copies, [&](const char* data, std::size_t size) {
        if (const int error = WriteAll(port.Get(), data, size, deadline); error == ETIMEDOUT)
            throw std::runtime_error(refused + ". Timeout");
        else if (error != 0)
            throw std::runtime_error(refused);
    });
}

// ---------------------------------------------------------------------------------------------

TSerialPrinter::TSerialPrinter(const Json& description)
{
    const std::string port = MemberString(description, "port");
    const TSerialLineSettings line = TSerialLineSettings::Read(
        [&description](const char* key, int32_t fallback) { return MemberInt(description, key, fallback); });
    if (port.empty() || !line.Valid() || line.StopBits == 1)
        throw std::runtime_error(kParametersError);
    SerialPort = port;
    Line = line;
}

void SetPortWriteDeadline(std::chrono::milliseconds floor, int64_t bytesPerSecond)
{
    g_portWriteFloorMs = std::max<int64_t>(floor.count(), 1);
    g_portBytesPerSecond = std::max<int64_t>(bytesPerSecond, 1);
}

void TSerialPrinter::SetOpenTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
{
    g_serialOpenIntervalMs = std::max<int64_t>(interval.count(), 1);
    g_serialOpenLimitMs = std::max<int64_t>(limit.count(), 0);
}

void TSerialPrinter::Print(TJobFileInfo& info, TPrinter& printer)
{
    CheckCopies(Copies);
    m_name = SerialPort;
    TFileChunks file(info.FilePath(), kPortChunk);
    const std::string path = SerialPortPath(SerialPort);
    QSerialPort port;
    ApplySerialSettings(port, path, Line);

    // The first attempt at once, then one per interval in a nested loop, so that the GUI thread
    // goes on serving other connections while a port is busy or not plugged in yet.
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds limit(g_serialOpenLimitMs.load());
    TSerialOpenResult opened = TryOpenSerialPort(port, path);
    if (opened == TSerialOpenResult::Missing || opened == TSerialOpenResult::Failed) {
        QEventLoop loop;
        QTimer retry;
        retry.setInterval(static_cast<int>(g_serialOpenIntervalMs.load()));
        // The timer stops at the first answer: when another page's wait runs on top of this
        // one, this loop returns only after that one, and a further attempt on the port opened
        // meanwhile would overwrite the success.
        const auto finish = [&] {
            retry.stop();
            loop.quit();
        };
        QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
            if (std::chrono::steady_clock::now() - start >= limit) {
                finish();
                return;
            }
            opened = TryOpenSerialPort(port, path);
            if (opened == TSerialOpenResult::Opened || opened == TSerialOpenResult::NotSerial)
                finish();
        });
        retry.start();
        OperationChoice(printer).Across(printer, [&] { ExecNestedLoop(loop); });
    }
    if (opened == TSerialOpenResult::NotSerial)
        throw std::runtime_error("Could not open port " + SerialPort + ". Not a serial port");
    if (opened != TSerialOpenResult::Opened)
        throw std::runtime_error("Could not open port " + SerialPort + ". Timeout");

    const auto failed = [&] {
        return std::runtime_error("Could not write to port " + SerialPort + ". " + port.errorString().toStdString());
    };
    const auto timedOut = [&] { return std::runtime_error("Could not write to port " + SerialPort + ". Timeout"); };
    // Half the line's rate (ten bits a byte) for the writes and the drain.
    const auto deadline
        = PortDeadline(file.Size() * static_cast<uint64_t>(Copies), std::max<int64_t>(Line.BaudRate / 20, 1));
    const auto leftMs = [&] {
        return static_cast<int>(std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count(),
            0));
    };
    file.Copy(Copies, [&](const char* data, std::size_t size) {
        if (port.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            throw failed();
        // Qt's buffer is handed to the device before the next chunk is read.
        while (port.bytesToWrite() > 0) {
            if (leftMs() <= 0)
                throw timedOut();
            if (!port.waitForBytesWritten(leftMs())) {
                if (port.error() == QSerialPort::TimeoutError)
                    throw timedOut();
                throw failed();
            }
        }
    });
    // And the driver's buffer to the line before the port closes.
    for (int queued = 1; queued > 0;) {
        if (::ioctl(static_cast<int>(port.handle()), TIOCOUTQ, &queued) != 0)
            throw std::runtime_error("Could not write to port " + SerialPort + ". " + std::strerror(errno));
        if (queued > 0 && leftMs() <= 0)
            throw timedOut();
        if (queued > 0)
            ::usleep(2000);
    }
    port.close();
}

// ---------------------------------------------------------------------------------------------

TNetworkPrinter::TNetworkPrinter(const Json& description)
{
    IPAddr = MemberString(description, "ip");
    DNSName = MemberString(description, "dns");
    Port = MemberInt(description, "port", 0);
    if ((IPAddr.empty() && DNSName.empty()) || Port == 0)
        throw std::runtime_error("NetworkPrinter required parameters were not specified.");
}

void TNetworkPrinter::SetSendTimeout(std::chrono::milliseconds timeout)
{
    g_sendTimeoutMs = std::max<int64_t>(timeout.count(), 1);
}

void TNetworkPrinter::SetSendDeadline(std::chrono::milliseconds floor, int64_t bytesPerSecond)
{
    g_sendFloorMs = std::max<int64_t>(floor.count(), 1);
    g_sendBytesPerSecond = std::max<int64_t>(bytesPerSecond, 1);
}

void TNetworkPrinter::Print(TJobFileInfo& info, TPrinter& printer)
{
    CheckCopies(Copies);
    TFileChunks file(info.FilePath(), kNetworkChunk);
    const std::string address = !IPAddr.empty() ? IPAddr : DNSName;
    m_name = address + ":" + std::to_string(Port);
    const uint64_t bytes = file.Size() * static_cast<uint64_t>(Copies);
    const int64_t rate = g_sendBytesPerSecond.load();
    const std::chrono::milliseconds limit(std::max<int64_t>(g_sendFloorMs.load(),
        static_cast<int64_t>(std::min<uint64_t>(bytes / static_cast<uint64_t>(rate), INT64_MAX / 1000) * 1000)));

    // Connected and sent on a worker thread while the GUI thread serves other pages; at the
    // deadline the socket is shut down, which ends a send that is blocked.
    int fd = -1;
    std::atomic<int> shared { -1 };
    std::atomic<bool> cancelled { false };
    int connected = 0;
    int error = 0;
    const auto send = [&] {
        connected = ConnectTcp(address, Port, kConnectTimeout, std::chrono::milliseconds(g_sendTimeoutMs.load()), fd);
        if (connected != 0)
            return;
        shared = fd;
        if (cancelled)
            ::shutdown(fd, SHUT_RDWR);
        // The kernel sends the file from the page cache; a file it cannot send that way goes
        // through the chunk buffer, the copies it has not begun with it.
        for (int32_t copy = 0; copy < Copies; ++copy) {
            uint64_t sent = 0;
            error = SendFileAll(fd, file.Handle(), sent);
            if (error == 0)
                continue;
            if ((error != EINVAL && error != ENOSYS) || sent != 0)
                return;
            error = 0;
            file.Copy(Copies - copy, [&](const char* data, std::size_t size) {
                if (error == 0)
                    error = SendAll(fd, data, size);
            });
            return;
        }
    };
    const bool inTime = OperationChoice(printer).Across(printer, [&] {
        return RunOnWorker(send, limit, [&] {
            cancelled = true;
            if (const int s = shared.load(); s >= 0)
                ::shutdown(s, SHUT_RDWR);
        });
    });
    const TDescriptor socket(fd);
    if (connected != 0)
        throw std::runtime_error(
            "Could not connect to the network printer. Connection Error: " + std::to_string(connected));
    if (!inTime)
        throw std::runtime_error("Connection error to printer\"." + CrLf() + "Details: the send of "
            + std::to_string(bytes) + " bytes to " + m_name + " did not end within " + DurationText(limit));
    if (error != 0)
        throw std::runtime_error("Connection error to printer\"." + CrLf() + "Details: " + std::to_string(error) + " - "
            + std::strerror(error));
}

// ---------------------------------------------------------------------------------------------

TUserSelectedPrinter::TUserSelectedPrinter(const Json&) { }

void TUserSelectedPrinter::Print(TJobFileInfo& info, TPrinter& printer)
{
    CheckCopies(Copies);
    PrintDialog* dialog = GetPrintDialog();
    printer.UpdatePrinters();
    const std::optional<TPrintDialogChoice> chosen = OperationChoice(printer).Across(printer, [&] {
        return dialog ? dialog->ChoosePrinter(printer.Printers().Names(), printer.PrinterName())
                      : std::optional<TPrintDialogChoice>();
    });
    if (!chosen)
        throw EPrinter("User has cancelled the operation.");
    // A printer the spooler does not list fails here, whatever is selected.
    printer.SelectForJob(chosen->Printer);
    ApplyDialogSettings(printer, *chosen);
    // The file's own copies on top, as every spooler kind sets them.
    printer.SetCopies(Copies);
    m_name = printer.PrinterName();
    printer.SetTitle(info.FileName);
    PrintDocument(info, printer);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TClientPrintPrinterParser> CreatePrinterParser(int32_t type, const Json& description)
{
    switch (type) {
    case 0:
        return std::make_unique<TDefaultPrinter>(description);
    case 1:
        return std::make_unique<TInstalledPrinter>(description);
    case 2:
        return std::make_unique<TParallelPrinter>(description);
    case 3:
        return std::make_unique<TSerialPrinter>(description);
    case 4:
        return std::make_unique<TNetworkPrinter>(description);
    case 5:
        return std::make_unique<TUserSelectedPrinter>(description);
    default:
        return nullptr;
    }
}

} // namespace pb
