#pragma once

#include "DispatcherFixture.h"
#include "SaneTestSupport.h"
#include "ScanJobReplies.h"
#include "platform/linux/SaneScannerSource.h"
#include "scanning/ScanJobHandler.h"

namespace pb::test {

/// A dispatcher with the scan-job handler and a scanners watcher over libsane, configured by the
/// executable's folder PB_SANE_CONFIG_DIR. Scan sends one request and waits for its last reply.
class SaneScanFixture : public DispatcherFixture {
protected:
    void SetUp() override
    {
        UseSaneConfig(PB_SANE_CONFIG_DIR);
        DispatcherFixture::SetUp();
        TScanJobHandler::Register(registry, scanning);
        watcher = std::make_unique<TScannersWatcher>(std::make_unique<SaneScannerSource>());
        scanning.SetScannersWatcher(watcher.get());
    }
    void TearDown() override
    {
        DispatcherFixture::TearDown();
        EndWatcher(watcher);
    }
    std::vector<std::string> Scan(
        const std::string& id, const Json& params, std::vector<std::string>* payloads = nullptr)
    {
        DeliverText(ScanJobRequest(id, params));
        if (!WaitForLastReply(connection, id, std::chrono::seconds(30)))
            EndStuckScan("the scan did not end");
        gui.Drain();
        return ReplySummary(connection, id, payloads);
    }

    std::unique_ptr<TScannersWatcher> watcher;
    TScanningServices scanning;
};

} // namespace pb::test
