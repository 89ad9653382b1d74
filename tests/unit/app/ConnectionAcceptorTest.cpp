#include "app/ConnectionAcceptor.h"

#include "FakeConnection.h"
#include "TempFolder.h"
#include "TestGuiExecutor.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/ScriptedPrompter.h"
#include "core/SiteLists.h"
#include "platform/fake/FakeEventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

class ConnectionAcceptorTest : public ::testing::Test {
protected:
    ConnectionAcceptorTest()
        : acceptor(TConnectionAcceptor::Context {
              TDispatcherContext {log, gui, prompter, registry, nullptr}, folder.Path() + "/",
              [] { return Json {{"instances", Json::array({Json {{"user", "me"}, {"port", 25503}}})}}; },
              nullptr})
    {
    }

    void WriteList(const char* name, const std::string& content)
    {
        std::ofstream(folder.Path() + "/" + name) << content;
    }
    std::string ReadList(const char* name)
    {
        std::ifstream in(folder.Path() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Connect(const std::string& origin, const std::string& path = "/")
    {
        bool result = false;
        gui.Invoke([&] { result = acceptor.OnClientConnect(origin, path, connection); });
        return result;
    }
    void TearDown() override { gui.Invoke([&] { connection.End(); }); }

    TempFolder folder;
    FakeEventLog log;
    TestGuiExecutor gui;
    ScriptedPrompter prompter;
    THandlerRegistry registry;
    // Held by shared_ptr, as every connection is.
    std::shared_ptr<FakeConnection> sharedConnection = std::make_shared<FakeConnection>();
    FakeConnection& connection = *sharedConnection;
    TConnectionAcceptor acceptor;
};

TEST_F(ConnectionAcceptorTest, InformationalPathsAreAnsweredBeforeAnySiteCheck)
{
    WriteList(kBlockListFileName, "evil.example\r\n");
    EXPECT_TRUE(Connect("https://evil.example", "/getClientAppInfo"));
    EXPECT_TRUE(Connect("https://evil.example", "/x/getInstances"));
    const auto texts = connection.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], DumpJson(GetClientAppInfoJSON()));
    EXPECT_EQ(texts[1], R"({"instances":[{"user":"me","port":25503}]})");
    EXPECT_TRUE(prompter.AskedSoFar().empty());
    EXPECT_EQ(acceptor.OpenDispatcherCount(), 0u);
}

TEST_F(ConnectionAcceptorTest, AllowedSiteIsGreetedAndGetsADispatcher)
{
    WriteList(kAllowListFileName, "shop.example.com:8443\r\n");
    EXPECT_TRUE(Connect("https://Shop.Example.com:8443"));
    EXPECT_EQ(connection.Texts(), std::vector<std::string> {R"({"version":")" + GetVersionString() + R"(","connection":"CONNECTED"})"});
    EXPECT_EQ(acceptor.OpenDispatcherCount(), 1u);
    // The dispatcher is attached: an unsupported request is answered by it.
    gui.Invoke([&] { connection.DeliverText(R"({"id":"1","type":"nope"})"); });
    EXPECT_EQ(connection.Texts().size(), 2u);
}

TEST_F(ConnectionAcceptorTest, BlockedSiteIsRefusedSilently)
{
    WriteList(kBlockListFileName, "*.example.com:*\r\n");
    EXPECT_FALSE(Connect("https://a.example.com"));
    EXPECT_TRUE(connection.Frames().empty());
    EXPECT_TRUE(prompter.AskedSoFar().empty());
}

TEST_F(ConnectionAcceptorTest, RememberedBlockIsAppendedAndRefusesTheNextConnection)
{
    prompter.QueueSiteAnswer({false, true});
    EXPECT_FALSE(Connect("https://New.Example.org:8443"));
    ASSERT_EQ(prompter.AskedSoFar().size(), 1u);
    EXPECT_EQ(prompter.AskedSoFar()[0].text, "new.example.org:8443");
    EXPECT_EQ(ReadList(kBlockListFileName), "new.example.org:8443\r\n");
    EXPECT_FALSE(Connect("https://new.example.org:8443"));
    EXPECT_EQ(prompter.AskedSoFar().size(), 1u) << "refused without a question";
}

TEST_F(ConnectionAcceptorTest, AnswerWithoutRememberingIsAskedAgain)
{
    prompter.QueueSiteAnswer({true, false});
    prompter.QueueSiteAnswer({true, true});
    EXPECT_TRUE(Connect("http://example.net"));
    // The first page goes away before the second comes, so its dispatcher gets its closing step.
    gui.Invoke([&] { connection.End(); });
    EXPECT_TRUE(Connect("http://example.net"));
    EXPECT_EQ(prompter.AskedSoFar().size(), 2u);
    EXPECT_EQ(ReadList(kAllowListFileName), "example.net\r\n");
}

TEST_F(ConnectionAcceptorTest, AListThatCannotBeWrittenIsReportedAndTheAnswerStillCounts)
{
    std::filesystem::create_directory(folder.Path() + "/" + kAllowListFileName);  // a folder in its place
    prompter.QueueSiteAnswer({true, true});
    EXPECT_TRUE(Connect("https://example.com"));
    const auto asked = prompter.AskedSoFar();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].caption, Branding().productName + " - Error");
    EXPECT_EQ(asked[1].text.rfind("Cannot write to Allow/Block Lists: ", 0), 0u);
    EXPECT_EQ(asked[1].kind, DialogKind::Error);
}

} // namespace
