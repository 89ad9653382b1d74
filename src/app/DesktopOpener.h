#pragma once

#include <string>

namespace pb {

/// Opens a file with the program that the desktop associates with its type (a certificate
/// viewer for a ".cer" file). GUI thread. Tests put a recording stand-in in its place.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;

    /// Hands path to the desktop; false when the desktop could not open it. Never throws.
    virtual bool OpenFile(const std::string& path) = 0;
};

/// The desktop's opener through QDesktopServices.
class QtDesktopOpener : public DesktopOpener {
public:
    bool OpenFile(const std::string& path) override;
};

} // namespace pb
