#include "core/Branding.h"

#include "BrandingConfig.h"
#include "core/AppUtils.h"

namespace pb {

namespace {

TBranding MakeBuildBranding()
{
    TBranding b;
    b.productName = PB_BRAND_PRODUCT_NAME;
    b.internalName = PB_BRAND_INTERNAL_NAME;
    b.companyName = PB_BRAND_COMPANY_NAME;
    b.shortCompanyName = PB_BRAND_SHORT_COMPANY_NAME;
    b.companyCountry = PB_BRAND_COMPANY_COUNTRY;
    b.website = PB_BRAND_WEBSITE;
    b.port = ParseBrandPort(PB_BRAND_PORT);
    return b;
}

} // namespace

int ParseBrandPort(const std::string& text)
{
    const std::optional<int> value = ParseDecimal(text);
    // "65535" is kept, while "65536", "-1" and texts that are not numbers give 0, which
    // ApplyBrandingDefaults treats as not set.
    return value && *value > 0 && *value <= 65535 ? *value : 0;
}

TBranding& MutableBranding()
{
    static TBranding branding = MakeBuildBranding();
    return branding;
}

const TBranding& Branding()
{
    return MutableBranding();
}

void ApplyBrandingDefaults()
{
    TBranding& b = MutableBranding();
    auto fill = [](std::string& value, const char* placeholder, const char* fallback) {
        // Just an exact placeholder is replaced, so real values and empty texts stay, and a second
        // call changes nothing.
        if (value == placeholder)
            value = fallback;
    };
    fill(b.productName, "{product_name}", "PLRN DEBUG MODE");
    fill(b.internalName, "{internal_name}", "plrndebug");
    fill(b.companyName, "{company_name}", "COMPANY");
    fill(b.shortCompanyName, "{short_company_name}", "SHORTCOMPANY");
    fill(b.companyCountry, "{company_country}", "AR");
    fill(b.website, "{website}", PB_BRAND_DEBUG_WEBSITE);
    if (b.port == 0)
        b.port = 25443;
}

const std::string& DefaultVaultPassword()
{
    static const std::string password = PB_DEFAULT_VAULT_PASSWORD;
    return password;
}

} // namespace pb
