#pragma once

#include "core/Json.h"
#include "core/OpenSsl.h"
#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "scanning/ScanningServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class TPrinterWait;

/// One-shot questions that need no device session: one data reply, then the last reply (or an
/// error reply, then the last reply). Runs on the GUI thread, entirely in its constructor. The
/// paper and tray questions ask the process-wide printer object through the printer information
/// routines (printing/PrinterInfo.h), which put its selection back before they return; while the
/// printer object is busy they wait their turn (printing/printer/PrinterTurns.h) and answer from
/// the event that starts them.
class TMiscHandler : public TSubscriber {
public:
    static constexpr int kAbout = 3;
    static constexpr int kUpdate = 4;
    static constexpr int kPing = 8;
    static constexpr int kFontsList = 9;
    static constexpr int kSerialPortsList = 11;
    static constexpr int kScannerList = 12;
    static constexpr int kSessionCertificate = 16;
    static constexpr int kMacAddress = 17;
    static constexpr int kGetUser = 18;
    static constexpr int kGetDefaultPaperName = 19;
    static constexpr int kGetDefaultTrayName = 20;
    static constexpr int kGetPaperInfo = 21;
    static constexpr int kGetPapers = 22;
    static constexpr int kGetTrays = 23;

    /// The scanner list asks the scanners watcher that scanning holds at this moment.
    TMiscHandler(
        SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TScanningServices& scanning);
    ~TMiscHandler() override;

    /// Enters the handler for each operation it answers, by name and code.
    static void Register(THandlerRegistry& registry, TScanningServices& scanning);

    /// The font families Qt knows, in its order. Needs the Qt GUI application; GUI thread.
    static Json GetFontsList();
    /// The connection's session certificate (made on first use and kept in the dispatcher's
    /// TSessionCrypto) as
    /// {"certificate": PEM, "public_key": PKCS#1 block}. Throws when no CA can sign it.
    Json GetSessionCertificate();
    /// The RSA public key of key as PKCS#1 DER in Base64, 64 characters a line, lines and marker
    /// lines joined by CR LF, no line break at the end. Throws std::runtime_error for a key that
    /// is not RSA.
    static std::string RsaPublicKeyText(EVP_PKEY* key);

private:
    /// The reply to code (scanning for the scanner list), then the last reply.
    void Answer(int code, const Json& request, TScanningServices* scanning);
    /// The names of the scanners watcher's last listing; [] without a watcher.
    static Json GetScannersList(TScannersWatcher* watcher);

    /// The place of a paper or tray question in the printer object's queue while it waits.
    std::unique_ptr<TPrinterWait> m_printerWait;
};

} // namespace pb
