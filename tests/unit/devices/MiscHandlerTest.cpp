/*
 * Sends a ping through the dispatcher, with the handlers registered as in the program, and checks
 * the exact replies.
 */
#include "devices/MiscHandler.h"

#include "../server/DispatcherFixture.h"
#include "devices/Handlers.h"

#include <gmock/gmock.h>

using namespace pb;
using namespace pb::test;

namespace {

class MiscHandlerTest : public DispatcherFixture {
protected:
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        // As the start sequence fills the program's table.
        devices::RegisterHandlers(registry);
    }
};

TEST_F(MiscHandlerTest, PingAnswersPongWithoutAResultKeyThenLast)
{
    // The data is a string that itself holds JSON; nothing of it comes back.
    DeliverText(R"({"id":"p","type":"ping","data":"{\"anything\":1}"})");
    EXPECT_THAT(connection.Texts(), ::testing::ElementsAre(R"({"id":"p","type":"message","data":{"pong":null}})",
                                                           R"({"id":"p","type":"message","last":true})"));
    // Once the reply marked last is out, no handler may stay behind.
    EXPECT_EQ(dispatcher->RunningHandlerCount(), 0u);
}

} // namespace
