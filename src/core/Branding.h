#pragma once

#include <string>

namespace pb {

/// The seven values that name a brand. They come from the build (cmake/Branding.cmake); the
/// program entry completes them with ApplyBrandingDefaults and they stay constant afterwards.
/// Tests may change them through MutableBranding() before the code under test reads them.
struct TBranding {
    std::string productName;
    std::string internalName;
    std::string companyName;
    std::string shortCompanyName;
    std::string companyCountry;
    std::string website;
    int port = 0;
};

/// The process-wide brand. Read from any thread once the program entry has run.
const TBranding& Branding();
/// Write access for the program entry and for tests.
TBranding& MutableBranding();

/// Replaces each text still equal to its template placeholder ("{product_name}" ...) by its
/// development default, and a port of 0 by 25443.
void ApplyBrandingDefaults();

/// The build's port text as the brand's port: a decimal number, else 0 (not a number, or 0).
int ParseBrandPort(const std::string& text);

/// The build's default password of the certificate vault.
const std::string& DefaultVaultPassword();

} // namespace pb
