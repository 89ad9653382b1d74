#include "dispatch/HandlerRegistry.h"
#include "TestHandlers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pb;
using namespace pb::test;

namespace {

const std::string kJobMagic("cpj\x02", 4);
const std::string kGroupMagic("cpjg\x02", 5);

/// The table as two features leave it: a text operation and the two print magics.
THandlerRegistry Filled()
{
    THandlerRegistry registry;
    registry.Register(8, "ping", FactoryOf<PingHandler>());
    registry.RegisterBinary(0, kJobMagic, FactoryOf<BodyHandler>());
    registry.RegisterBinary(1, kGroupMagic, FactoryOf<BodyHandler>());
    return registry;
}

struct ConflictCase {
    const char* name;
    std::function<void(THandlerRegistry&)> enter;
};

void PrintTo(const ConflictCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegistryConflictTest : public ::testing::TestWithParam<ConflictCase> { };

// Two features that claim the same code, name or message would take each other's requests
// without a trace: the start fails instead, and the table stays as it was.
TEST_P(RegistryConflictTest, FailsLoudlyAndLeavesTheTableAsItWas)
{
    THandlerRegistry registry = Filled();
    EXPECT_THROW(GetParam().enter(registry), std::logic_error);
    EXPECT_EQ(registry.CodeOfName("ping"), 8);
    EXPECT_EQ(registry.CodeOfName("other"), -1);
    EXPECT_EQ(registry.Find(9), nullptr);
    EXPECT_EQ(registry.BodyOffset(0), 4);
    TMemoryStream job(kJobMagic + "body");
    EXPECT_EQ(registry.CodeOfMagic(job), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryConflictTest,
    ::testing::Values(
        ConflictCase { "name_taken", [](THandlerRegistry& r) { r.Register(9, "ping", FactoryOf<PingHandler>()); } },
        ConflictCase {
            "text_code_taken", [](THandlerRegistry& r) { r.Register(8, "other", FactoryOf<PingHandler>()); } },
        ConflictCase { "binary_code_taken_by_text",
            [](THandlerRegistry& r) { r.Register(0, "other", FactoryOf<PingHandler>()); } },
        ConflictCase { "text_code_taken_by_binary",
            [](THandlerRegistry& r) { r.RegisterBinary(8, "zzzz", FactoryOf<BodyHandler>()); } },
        ConflictCase {
            "same_magic", [](THandlerRegistry& r) { r.RegisterBinary(9, kJobMagic, FactoryOf<BodyHandler>()); } },
        ConflictCase { "magic_beginning_with_another",
            [](THandlerRegistry& r) { r.RegisterBinary(9, kJobMagic + "x", FactoryOf<BodyHandler>()); } },
        ConflictCase { "magic_that_begins_another",
            [](THandlerRegistry& r) { r.RegisterBinary(9, "cpj", FactoryOf<BodyHandler>()); } },
        ConflictCase { "empty_magic", [](THandlerRegistry& r) { r.RegisterBinary(9, "", FactoryOf<BodyHandler>()); } }),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// A stream shorter than the longest magic is still matched by a shorter magic it holds whole,
// and is always left at position 0.
TEST(HandlerRegistryTest, MagicsAreMatchedOnStreamsShorterThanTheLongestMagic)
{
    const THandlerRegistry registry = Filled();
    struct Case {
        std::string bytes;
        int code;
    };
    for (const Case& c : { Case { kJobMagic, 0 }, Case { "cpj", -1 }, Case { "", -1 }, Case { kGroupMagic, 1 },
             Case { std::string("cpjg\x03", 5), -1 } }) {
        TMemoryStream stream(c.bytes);
        stream.SetPosition(static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(registry.CodeOfMagic(stream), c.code) << c.bytes;
        EXPECT_EQ(stream.Position(), 0) << c.bytes;
    }
    EXPECT_EQ(registry.BodyOffset(1), 5);
    EXPECT_EQ(registry.BodyOffset(8), 0) << "a text operation has no body offset";
}

} // namespace
