#include "core/Base64.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pb;

TEST(Base64, RoundTripsEveryLengthModuloThree)
{
    for (const std::string& s :
        std::vector<std::string> { "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3) }) {
        const auto decoded = DecodeBase64(EncodeBase64(s));
        ASSERT_TRUE(decoded.has_value()) << s;
        EXPECT_EQ(*decoded, s);
    }
    EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
}

TEST(Base64, SkipsCharactersOutsideTheAlphabet)
{
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYm Fy"), std::optional<std::string>("foobar"));
    EXPECT_EQ(DecodeBase64("Zm8=\n"), std::optional<std::string>("fo"));
}

TEST(Base64, RefusesTruncatedText)
{
    EXPECT_FALSE(DecodeBase64("Zm9vY").has_value());
    EXPECT_FALSE(DecodeBase64("Zm==9v").has_value());
}
