/*
 * Answers short questions about the program, the machine, its printers and the connection's
 * session certificate. Register enters one factory under every operation code, and the constructor
 * uses the code to pick the path: paper and tray questions wait for the printer object, the others
 * are answered at once. Both paths end in Answer, which builds the reply and turns an exception
 * from building it into an error reply.
 */
#include "queries/MiscHandler.h"

#include "scanning/ScannersWatcher.h"

#include "certificates/Certificates.h"
#include "core/AppUtils.h"
#include "core/Base64.h"
#include "core/SessionCrypto.h"
#include "dispatch/SubscriptionBase.h"
#include "printing/printer/PrinterInfo.h"
#include "printing/printer/PrinterTurns.h"
#include "queries/Handlers.h"
#include "queries/NetUtils.h"
#include "sessions/SerialPort.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace pb {

namespace {

Json ToJsonArray(const std::vector<std::string>& names)
{
    Json array = Json::array();
    for (const std::string& name : names)
        array.push_back(name);
    return array;
}

} // namespace

TMiscHandler::TMiscHandler(
    SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TScanningServices& scanning)
    : TSubscriber(dispatcher, id)
{
    // A copy, because a waiting question uses it after the constructor and its data are gone.
    // Without parameters the request is an empty object.
    const Json request = data.params ? *data.params : Json::object();
    // The range test relies on the paper and tray codes being consecutive, 19 to 23. A new printer
    // question outside that range would skip the wait, and another kind of question inside it
    // would get a null scanning pointer.
    if (code >= kGetDefaultPaperName && code <= kGetTrays) {
        // They select printers on the printer object: while a document is open on it (its job
        // serves the GUI thread between sheets), they wait their turn.
        RunWhenPrinterFree(m_printerWait, [this, code, request] { Answer(code, request, nullptr); });
        return;
    }
    Answer(code, request, &scanning);
}

// Defined here because the header only declares TPrinterWait, and the unique_ptr needs the
// complete type to delete it.
TMiscHandler::~TMiscHandler() = default;

void TMiscHandler::Answer(int code, const Json& request, TScanningServices* scanning)
{
    Json reply = Json::object();
    // Building the reply is inside the try, so a helper reports failure simply by throwing; its
    // message becomes the error text.
    try {
        switch (code) {
        case kAbout:
            reply["result"] = GetVersionString();
            break;
        case kUpdate:
            reply["result"] = "Not implemented yet";
            break;
        case kPing:
            // Gives {"pong": null}; this is the one reply without a "result".
            reply["pong"] = nullptr;
            break;
        case kFontsList:
            reply["result"] = GetFontsList();
            break;
        case kSerialPortsList:
            reply["result"] = ToJsonArray(SerialPortNames());
            break;
        case kScannerList:
            // scanning can be dereferenced here because code 12 lies outside the printer range, so
            // the constructor passed a real address.
            reply["result"] = GetScannersList(scanning->ScannersWatcher());
            break;
        case kSessionCertificate:
            reply["result"] = GetSessionCertificate();
            break;
        case kMacAddress:
            reply["result"] = TNetUtils::GetMacAddress();
            break;
        case kGetUser:
            reply["result"] = GetCurrentUserName();
            break;
        case kGetDefaultPaperName:
            reply["result"] = GetDefaultPaperName(request);
            break;
        case kGetDefaultTrayName:
            reply["result"] = GetDefaultTrayName(request);
            break;
        case kGetPaperInfo:
            reply["result"] = GetPaperInfo(request);
            break;
        case kGetPapers:
            reply["result"] = GetPapers(request);
            break;
        case kGetTrays:
            reply["result"] = GetTrays(request);
            break;
        default:
            // Thrown rather than sent here, so that an unknown code takes the same error path as a
            // failed question.
            throw std::invalid_argument("Error: Malformed message. Operation not supported or invalid message");
        }
    } catch (const std::exception& e) {
        SendError(e.what(), seReplyOnly);
        SendLast();
        return;
    }
    // Reached only when the switch has filled reply, so a question is answered with data or with
    // an error, not both.
    SendData(std::move(reply), true);
}

void TMiscHandler::Register(THandlerRegistry& registry, TScanningServices& scanning)
{
    static const std::pair<int, const char*> kOperations[] = {
        { kAbout, "about" },
        { kUpdate, "update" },
        { kPing, "ping" },
        { kFontsList, "fonts_list" },
        { kSerialPortsList, "serial_ports_list" },
        { kScannerList, "scanner_list" },
        { kSessionCertificate, "session_certificate" },
        { kMacAddress, "mac_address" },
        { kGetUser, "get_user" },
        { kGetDefaultPaperName, "get_default_paper_name" },
        { kGetDefaultTrayName, "get_default_tray_name" },
        { kGetPaperInfo, "get_paper_info" },
        { kGetPapers, "get_papers" },
        { kGetTrays, "get_trays" },
    };
    // One factory serves all the names; the code given to the constructor tells the questions
    // apart. An operation added to the switch in Answer must also be entered in this table to be
    // reached by name.
    const HandlerFactory factory = FactoryOf<TMiscHandler>(scanning);
    for (const auto& [code, name] : kOperations)
        registry.Register(code, name, factory);
}

Json TMiscHandler::GetFontsList()
{
    // The cast gives null both without an application object and with a plain QCoreApplication.
    // Qt's font database needs a QGuiApplication, so either case becomes an error reply instead of
    // a call into it.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("The font list needs the graphical session");
    Json names = Json::array();
    for (const QString& family : QFontDatabase::families())
        names.push_back(family.toStdString());
    return names;
}

Json TMiscHandler::GetScannersList(TScannersWatcher* watcher)
{
    // The watcher keeps the list it made on its own thread, so this never waits on SANE.
    if (!watcher)
        return Json::array();
    return ToJsonArray(watcher->GetScanners());
}

Json TMiscHandler::GetSessionCertificate()
{
    TSessionCrypto& crypto = Dispatcher().SessionCrypto();
    // The first question creates the certificate, signed by the first CA in the storage, and
    // stores it; later ones on the same connection find it and return the same one. The CA is
    // therefore needed only for the first.
    if (!crypto.SessionCertificate()) {
        TCertificateStorage* ca = Dispatcher().CAStorage();
        if (!ca || ca->Count() == 0)
            throw std::runtime_error("No certificate authority to sign the session certificate");
        crypto.SetSessionCertificate(CreateSessionCertificate(ca->At(0), std::chrono::system_clock::now()));
    }
    const TCertificateWithKey* session = crypto.SessionCertificate();
    Json result = Json::object();
    result["certificate"] = CertificateToPem(session->certificate.get());
    result["public_key"] = RsaPublicKeyText(session->key.get());
    return result;
}

std::string TMiscHandler::RsaPublicKeyText(EVP_PKEY* key)
{
    // The base id of an RSA-PSS key differs from EVP_PKEY_RSA, so such a key is refused too.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        throw std::runtime_error("The session key is not an RSA key");
    // For an RSA key, i2d_PublicKey writes the PKCS #1 RSAPublicKey structure (RFC 8017 A.1.1).
    const int length = i2d_PublicKey(key, nullptr);
    if (length <= 0)
        throw std::runtime_error(TakeOpenSslError("Could not export the public key"));
    std::string der(static_cast<size_t>(length), '\0');
    // i2d_PublicKey moves the pointer it is given past the bytes written, so it gets a separate
    // variable. The first call, with a null pointer, only measured the length that sized der.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_PublicKey(key, &out) != length)
        throw std::runtime_error(TakeOpenSslError("Could not export the public key"));
    const std::string base64 = EncodeBase64(der);
    std::string text = "-----BEGIN RSA PUBLIC KEY-----";
    // The line break goes before each piece, so a length that is a multiple of 64 leaves no empty
    // line. A 2048-bit key with exponent 65537 makes 270 bytes of DER, hence 360 characters: five
    // lines of 64 and one of 40.
    for (size_t at = 0; at < base64.size(); at += 64)
        text += "\r\n" + base64.substr(at, 64);
    text += "\r\n-----END RSA PUBLIC KEY-----";
    return text;
}

} // namespace pb
