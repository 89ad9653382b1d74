#include "core/Branding.h"

#include <gtest/gtest.h>

using namespace pb;

TEST(Branding, PlaceholdersGetDevelopmentDefaults)
{
    TBranding saved = Branding();
    MutableBranding() = { "{product_name}", "{internal_name}", "{company_name}", "{short_company_name}",
        "{company_country}", "{website}", 0 };
    ApplyBrandingDefaults();
    EXPECT_EQ(Branding().productName, "PLRN DEBUG MODE");
    EXPECT_EQ(Branding().internalName, "plrndebug");
    EXPECT_EQ(Branding().companyName, "COMPANY");
    EXPECT_EQ(Branding().shortCompanyName, "SHORTCOMPANY");
    EXPECT_EQ(Branding().companyCountry, "AR");
    EXPECT_FALSE(Branding().website.empty());
    EXPECT_NE(Branding().website, "{website}");
    EXPECT_EQ(Branding().port, 25443);
    MutableBranding() = saved;
}

TEST(Branding, BrandValuesThatAreSetStay)
{
    TBranding saved = Branding();
    MutableBranding() = { "Product", "prod", "Co", "Short", "DE", "https://x.invalid/", 25503 };
    ApplyBrandingDefaults();
    EXPECT_EQ(Branding().productName, "Product");
    EXPECT_EQ(Branding().port, 25503);
    MutableBranding() = saved;
}

TEST(Branding, DefaultVaultPasswordIsThirtyTwoPrintableCharacters)
{
    ASSERT_EQ(DefaultVaultPassword().size(), 32u);
    for (const char c : DefaultVaultPassword())
        EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

TEST(Branding, PortTextRules)
{
    EXPECT_EQ(ParseBrandPort("25503"), 25503);
    EXPECT_EQ(ParseBrandPort("abc"), 0);
    EXPECT_EQ(ParseBrandPort("0"), 0);
    EXPECT_EQ(ParseBrandPort(""), 0);
    EXPECT_EQ(ParseBrandPort("12x"), 0);
}
