#pragma once

#include "platform/ScannerSource.h"

namespace pb {

/// The scanner source over libsane. sane_init runs once, in Init, and sane_exit in the destructor;
/// libsane reads its configuration (SANE_CONFIG_DIR, else the system's) at sane_init, once per
/// process, so a process has one source. Owner thread only, except ScannerHandle::Cancel.
class SaneScannerSource final : public ScannerSource {
public:
    SaneScannerSource() = default;
    ~SaneScannerSource() override;
    SaneScannerSource(const SaneScannerSource&) = delete;
    SaneScannerSource& operator=(const SaneScannerSource&) = delete;

    void Init() override;
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<ScannerHandle> Open(const std::string& name) override;

private:
    bool m_initialised = false;
};

} // namespace pb
