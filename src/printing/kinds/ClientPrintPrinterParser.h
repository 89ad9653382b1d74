#pragma once

// The printer kinds a print job can name by its "type": the default printer (0), an installed
// printer chosen by name (1), a parallel port (2), a serial port (3), a network printer reached
// over TCP (4) and a printer the user picks in the print dialog (5). Each kind reads its members
// from the job's printer description when it is made, and prints one file of the job per Print
// call. The spooler kinds (0, 1, 5) make the file's document object and let it print through the
// printer object; the others copy the file's bytes to their device and report no spooler job.
//
// Thread: the GUI thread (the printer object's). Errors: std::runtime_error (EPrinter where the
// printer layer raises) with the fixed texts below.

#include "core/Json.h"
#include "printing/documents/FileBase.h"
#include "printing/printer/AppPrinters.h"
#include "sessions/SerialPort.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace pb {

/// The base of the printer kinds.
class TClientPrintPrinterParser {
public:
    virtual ~TClientPrintPrinterParser() = default;

    /// The device the kind last printed to.
    const std::string& Name() const { return m_name; }
    /// Copies of the next file; set from the file's descriptor before each Print.
    int32_t Copies = 0;

    /// Prints the file that info names (info.FilePath()) on this kind's device.
    virtual void Print(TJobFileInfo& info, TPrinter& printer) = 0;

protected:
    /// Makes the document object of info, hands it custom (if any), prints and destroys it.
    static void PrintDocument(TJobFileInfo& info, TPrinter& printer, std::unique_ptr<TCustomPaperSize> custom = {});

    std::string m_name;
};

/// "type" 0: the default printer. Name is the printer selected when the kind is made.
class TDefaultPrinter : public TClientPrintPrinterParser {
public:
    explicit TDefaultPrinter(const Json& description);
    void Print(TJobFileInfo& info, TPrinter& printer) override;
};

/// "type" 1: a printer by name, with paper, tray, duplex and the raw data type.
class TInstalledPrinter : public TClientPrintPrinterParser {
public:
    /// Throws "Invalid values" for a "duplex" outside 0 to 3.
    explicit TInstalledPrinter(const Json& description);
    /// Selects the printer (the default one for an unknown name with UseDefaultIfNotExist, else
    /// "Printer "<name>" doesn't exist."), its paper (a custom size keeps the default paper and
    /// goes to the document), tray (empty: the printer's default tray), duplex, copies, title and
    /// raw data type, then prints.
    void Print(TJobFileInfo& info, TPrinter& printer) override;

    std::string RequestedName; ///< "name"
    std::string TrayName; ///< "tray"
    std::string PaperName; ///< "paper"
    bool UseDefaultIfNotExist = false;
    TDuplexOption Duplex = doDefault;
    bool AutoDetectRawModeDataType = false;
};

/// "type" 2: a parallel printer port ("LPT1", or a device under /dev/).
class TParallelPrinter : public TClientPrintPrinterParser {
public:
    /// Throws "ParallelPrinter: Port Name is required" without "port".
    explicit TParallelPrinter(const Json& description);
    /// Writes the file copies times in chunks of 1,024 bytes. Throws "Could not print to port
    /// "<port>"" when the port cannot be opened (not a parallel port device) or a write fails.
    void Print(TJobFileInfo& info, TPrinter& printer) override;

    std::string Port;
};

/// The deadline of the writes and the drain of one file to a parallel or serial port: one second
/// per bytesPerSecond bytes (a parallel port; a serial port counts half its line rate), at least
/// floor (60 s and 16 KiB/s; tests shorten them). Past it the print fails with the kind's write
/// error ending in ". Timeout".
void SetPortWriteDeadline(std::chrono::milliseconds floor, int64_t bytesPerSecond);

/// "type" 3: a serial port (Qt SerialPort). Only serial devices are written to (printing/SerialPort.h).
class TSerialPrinter : public TClientPrintPrinterParser {
public:
    static constexpr const char* kParametersError
        = "SerialPrinter required parameters were not specified or are invalid";

    /// Throws kParametersError without "port", with "baud_rate" 0 or an ordinal out of range, and
    /// for one and a half stop bits, which the Linux serial drivers cannot send (termios has one
    /// or two), so no line is set up other than asked.
    explicit TSerialPrinter(const Json& description);
    /// Opens the port, retrying every 250 ms for up to 180 s in a nested event loop (the GUI
    /// thread goes on serving), writes the file copies times in chunks of 1,024 bytes, and
    /// closes the port once every byte has left it. Throws "Could not open port <port>. Timeout",
    /// "Could not open port <port>. Not a serial port" and, when a write fails,
    /// "Could not write to port <port>. <the serial error>".
    void Print(TJobFileInfo& info, TPrinter& printer) override;

    /// How often a port that does not open is tried again, and for how long; tests shorten them.
    static void SetOpenTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit);

    std::string SerialPort;
    TSerialLineSettings Line;
};

/// "type" 4: a network printer reached over TCP.
class TNetworkPrinter : public TClientPrintPrinterParser {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout { 1500 };

    /// Throws "NetworkPrinter required parameters were not specified." without "ip" and "dns",
    /// or with "port" 0.
    explicit TNetworkPrinter(const Json& description);
    /// Sends the file copies times over one connection, in chunks of 10,485,760 bytes, on a worker
    /// thread while the GUI thread goes on serving (the job's selection is put back after). Throws
    /// "Could not connect to the network printer. Connection Error: <errno>" and, when sending
    /// fails, "Connection error to printer".\r\nDetails: <errno> - <reason>".
    void Print(TJobFileInfo& info, TPrinter& printer) override;

    /// How long one send may make no progress before the print fails (20 s; tests shorten it).
    static void SetSendTimeout(std::chrono::milliseconds timeout);
    /// The deadline of a whole print (connecting and every copy): one second per bytesPerSecond
    /// bytes, at least floor (60 s and 64 KiB/s; tests shorten them). A print past it fails with
    /// "Connection error to printer".\r\nDetails: the send of <bytes> bytes to <address:port> did
    /// not end within <time>".
    static void SetSendDeadline(std::chrono::milliseconds floor, int64_t bytesPerSecond);

    std::string DNSName;
    std::string IPAddr;
    int32_t Port = 0;
};

/// "type" 5: the printer the user picks in the print dialog (GetPrintDialog()).
class TUserSelectedPrinter : public TClientPrintPrinterParser {
public:
    explicit TUserSelectedPrinter(const Json& description);
    /// Throws EPrinter "User has cancelled the operation." when the dialog is cancelled.
    void Print(TJobFileInfo& info, TPrinter& printer) override;
};

/// The kind that "type" names, made from description; null for a type that names no kind.
/// The kinds' construction errors pass through.
std::unique_ptr<TClientPrintPrinterParser> CreatePrinterParser(int32_t type, const Json& description);

} // namespace pb
