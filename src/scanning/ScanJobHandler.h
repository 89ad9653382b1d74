#pragma once

#include "dispatch/HandlerRegistry.h"
#include "dispatch/Subscriber.h"
#include "scanning/ScannersWatcher.h"
#include "scanning/ScanningServices.h"

#include <memory>

namespace pb {

/// The "scan_job" operation: checks the request, answers "Parsing OK. Starting scanning", starts
/// a TScannerDevice and sends each page as a binary reply; a complete scan ends with an empty
/// binary reply and the last reply, a failure with an error reply and the last reply, after which
/// the error is shown on the desktop. The constructor and every page delivery run on the GUI thread; the scan
/// itself runs on the scanners watcher's thread. The destructor stops a scan still running (its
/// connection ended).
class TScanJobHandler : public TSubscriber {
public:
    static constexpr int kScanJob = 2;
    static constexpr const char* kVarnelRefused = "Feature not supported for Varnel";
    static constexpr const char* kNoWatcher = TScannersWatcher::kNoAccess;
    static constexpr const char* kParsingOk = "Parsing OK. Starting scanning";
    static constexpr const char* kRetrieveFailed = "Could not retreive the scanned image: ";

    /// Scans with the scanners watcher that scanning holds at this moment.
    TScanJobHandler(
        SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data, TScanningServices& scanning);
    ~TScanJobHandler() override;

    /// Enters "scan_job" (code 2); its handlers reach the scanners watcher through scanning.
    static void Register(THandlerRegistry& registry, TScanningServices& scanning);

private:
    void SetUpScanner(const TClientScanJobParser& parser, TScannersWatcher* watcher);
    void OnScanFinished(std::string bytes);
    void OnScanEnded();
    /// The end after a failure: error reply, last reply, then the error box (queued).
    void Fail(const std::string& text);

    std::unique_ptr<TScannerDevice> m_device;
    bool m_finished = false;
};

} // namespace pb
