#include "scanning/ScanJobHandler.h"

#include "core/AppUtils.h"

#include <stdexcept>

namespace pb {

TScanJobHandler::TScanJobHandler(
    SubscriberManager& dispatcher, int, const std::string& id, HandlerData data, TScanningServices& scanning)
    : TSubscriber(dispatcher, id)
{
    if (IsVarnelProduct()) {
        Fail(kVarnelRefused);
        return;
    }
    try {
        const TClientScanJobParser parser(data.params ? *data.params : Json::object());
        SetUpScanner(parser, scanning.ScannersWatcher());
    } catch (const std::exception& e) {
        Fail(e.what());
        return;
    }
    SendData(Json { { "result", kParsingOk } }, false);
    try {
        m_device->Scan();
    } catch (const std::exception& e) {
        // A start that fails ends the request: the page is never left waiting for a last reply.
        Fail(e.what());
    }
}

TScanJobHandler::~TScanJobHandler()
{
    // Stops a scan whose connection ended; no page reaches this handler afterwards.
    m_device.reset();
}

void TScanJobHandler::Register(THandlerRegistry& registry, TScanningServices& scanning)
{
    registry.Register(kScanJob, "scan_job", FactoryOf<TScanJobHandler>(scanning));
}

void TScanJobHandler::SetUpScanner(const TClientScanJobParser& parser, TScannersWatcher* watcher)
{
    // A source whose initialisation is still running is not waited for: the scan waits on the
    // watcher's thread, and learns there whether there is any scanner access.
    if (!watcher || watcher->AccessFailed())
        throw std::runtime_error(kNoWatcher);
    TScannerDevice::Events events;
    events.image = [this](std::string bytes) { OnScanFinished(std::move(bytes)); };
    events.ended = [this] { OnScanEnded(); };
    events.error = [this](const std::string& text) { Fail(text); };
    m_device = std::make_unique<TScannerDevice>(parser, *watcher, Dispatcher().Gui(), std::move(events));
}

void TScanJobHandler::OnScanFinished(std::string bytes)
{
    if (m_finished)
        return;
    try {
        SendOwnedBinary(std::move(bytes), false);
    } catch (const std::exception& e) {
        Fail(kRetrieveFailed + std::string(e.what()));
    }
}

void TScanJobHandler::OnScanEnded()
{
    if (m_finished)
        return;
    try {
        SendBinary({}, false);
    } catch (const std::exception& e) {
        Fail(kRetrieveFailed + std::string(e.what()));
        return;
    }
    m_finished = true;
    SendLast();
}

void TScanJobHandler::Fail(const std::string& text)
{
    if (m_finished)
        return;
    m_finished = true;
    // The page gets the error and the last reply before the box opens; the box needs nothing of
    // the handler, which the page may release while it is open.
    EndWithError(text);
}

} // namespace pb
