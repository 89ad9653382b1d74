// Black-box tests of the built program: each test runs its own copy in a private sandbox.

#include "ProgramSandbox.h"
#include "ScanJobReplies.h"
#include "TestImages.h"
#include "TestWsClient.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "platform/linux/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace pb;
using namespace pb::test;

namespace {

constexpr uint8_t kText = 0x1, kBinary = 0x2, kContinuation = 0x0;

// One whole message (continuation frames joined); nothing on a time-out or an end.
std::optional<TestWsClient::Frame> ReadMessage(TestWsClient& client)
{
    std::optional<TestWsClient::Frame> first = client.ReadFrame();
    while (first && !first->fin) {
        const auto next = client.ReadFrame();
        if (!next || next->opcode != kContinuation)
            return std::nullopt;
        first->payload += next->payload;
        first->fin = next->fin;
    }
    return first;
}

std::string SettingsFile()
{
    ApplyBrandingDefaults();
    return LowerAscii(Branding().internalName) + ".config";
}

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() : sandbox(PB_PROGRAM_PATH) {}

    void SetUp() override
    {
        // The port goes into the settings through the program's own command line.
        const auto result = sandbox.Run({"--Port=" + std::to_string(sandbox.Port())});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }

    // Connects and upgrades with origin; returns the response head.
    std::string Open(TestWsClient& client, const std::string& origin, const std::string& path = "/")
    {
        if (!client.Connect(sandbox.Port()))
            return "";
        return client.Upgrade(path, TestWsClient::OriginLine(origin));
    }

    ProgramSandbox sandbox;
};

TEST_F(ProgramTest, SecondInstanceExitsWith200AndShowsNothing)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const auto second = sandbox.Run({});
    EXPECT_EQ(second.exitStatus, 200);
    const auto versionWhileRunning = sandbox.Run({"-v"});
    EXPECT_EQ(versionWhileRunning.exitStatus, 200) << "the single-instance rule comes before the version box";
    EXPECT_TRUE(sandbox.Asked().empty());
}

TEST_F(ProgramTest, ReinstallWhileAnInstanceRunsInstallsTheCertificates)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const std::string nssdb = sandbox.Home() + "/.pki/nssdb";
    std::filesystem::remove_all(nssdb);
    const auto result = sandbox.Run({"-c"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto listed = RunProcess({"certutil", "-L", "-d", "sql:" + nssdb});
    EXPECT_NE(listed.output.find("C,,"), std::string::npos) << listed.output;
}

TEST_F(ProgramTest, AStartPutsACaMissingFromTheUsersDatabaseBack)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.Signal(SIGTERM);
    ASSERT_EQ(sandbox.WaitForExit(), 200);
    // As after a renewal: the browser database does not hold the CA in use.
    const std::string nssdb = sandbox.Home() + "/.pki/nssdb";
    std::filesystem::remove_all(nssdb);
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const auto listed = RunProcess({"certutil", "-L", "-d", "sql:" + nssdb});
    EXPECT_NE(listed.output.find("C,,"), std::string::npos) << listed.output;
}

TEST_F(ProgramTest, PortFromTheCommandLineIsServedAndCanBeDeleted)
{
    EXPECT_NE(sandbox.ReadDataFile(SettingsFile()).find("Port=\"" + std::to_string(sandbox.Port()) + "\""),
              std::string::npos);
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    EXPECT_EQ(sandbox.TrayCaption("srvStatusMenu"), "WebSocket server running on " + std::to_string(sandbox.Port()));
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 200);

    EXPECT_EQ(sandbox.Run({"--Port=DELETE"}).exitStatus, 0);
    EXPECT_EQ(sandbox.ReadDataFile(SettingsFile()).find("Port="), std::string::npos);
}

TEST_F(ProgramTest, VerboseReportNeverShowsTheProxyPassword)
{
    const auto result = sandbox.Run({"--ProxyPass=secret", "--ProxyHost=proxy.example", "--verbose"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto asked = sandbox.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["text"], "Configurations updated: \r\n\r\nProxyHost=proxy.example\r\nProxyPass=\r\n");
    EXPECT_EQ(sandbox.ReadDataFile(SettingsFile()).find("secret"), std::string::npos);
}

TEST_F(ProgramTest, RememberedBlockRefusesTheNextConnectionWithoutAQuestion)
{
    sandbox.SetScript({{"sites", Json::array({Json {{"allowed", false}, {"remember", true}}})}});
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    for (int round = 0; round < 2; ++round) {
        TestWsClient client;
        ASSERT_NE(Open(client, "https://New.Example.org:8443").find(" 101 "), std::string::npos);
        const auto frame = client.ReadFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->opcode, 0x8);
        EXPECT_EQ(frame->payload, std::string("\x01\x93", 2));
    }
    const auto asked = sandbox.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["what"], "site");
    EXPECT_EQ(asked[0]["text"], "new.example.org:8443");
    EXPECT_EQ(sandbox.ReadDataFile("block_list"), "new.example.org:8443\r\n");
}

TEST_F(ProgramTest, InformationalPathsAreAnsweredEvenForABlockedSite)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("block_list", "blocked.example\r\n");
    TestWsClient info;
    ASSERT_NE(Open(info, "https://blocked.example", "/getClientAppInfo").find(" 101 "), std::string::npos);
    EXPECT_EQ(info.ReadText(), DumpJson(GetClientAppInfoJSON()));
    TestWsClient instances;
    ASSERT_NE(Open(instances, "https://blocked.example", "/getInstances").find(" 101 "), std::string::npos);
    EXPECT_EQ(instances.ReadText(), R"({"instances":[{"user":")" + GetCurrentUserName() + R"(","port":)" +
                                        std::to_string(sandbox.Port()) + "}]}");
    EXPECT_TRUE(sandbox.Asked().empty());
}

TEST_F(ProgramTest, QuitEndsWith200AndLeavesNoUploadFile)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    TestWsClient client;
    ASSERT_NE(Open(client, "https://page.example").find(" 101 "), std::string::npos);
    const auto greeting = client.ReadText();
    ASSERT_TRUE(greeting.has_value());
    EXPECT_NE(greeting->find("\"connection\":\"CONNECTED\""), std::string::npos);
    // Half a binary message: the upload file holds its first part.
    ASSERT_TRUE(client.SendFrame(kBinary, std::string(4096, 'x'), false));
    bool sawUpload = false;
    for (int i = 0; i < 200 && !sawUpload; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.TempFolder()))
            sawUpload = sawUpload || entry.path().filename().string().rfind("tmp", 0) == 0;
        usleep(10000);
    }
    EXPECT_TRUE(sawUpload);
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 200);
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.TempFolder()))
        EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << entry.path();
}

TEST_F(ProgramTest, PngScanArrivesPageByPageWhileAnotherConnectionIsAnswered)
{
    // The sandbox's SANE configuration offers the test backend only.
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    auto open = [&](TestWsClient& client) {
        ASSERT_NE(Open(client, "https://page.example").find(" 101 "), std::string::npos);
        const auto greeting = client.ReadText();
        ASSERT_TRUE(greeting.has_value());
        ASSERT_NE(greeting->find("\"connection\":\"CONNECTED\""), std::string::npos);
    };
    TestWsClient scanner(std::chrono::seconds(60));
    open(scanner);
    const Json params = {{"scanner_name", "test:0"}, {"resolution", 300}, {"output_image_format", 1},
                         {"enable_feeder", true}, {"feeder_count", 0}};
    ASSERT_TRUE(scanner.SendFrame(kText, ScanJobRequest("scan0001", params)));
    EXPECT_EQ(scanner.ReadText(), ParsingOkReply("scan0001"));

    // The first page: a PNG of the test backend's 80 x 100 mm at 300 dpi.
    const auto page = ReadMessage(scanner);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->opcode, kBinary);
    const std::string& bytes = page->payload;
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "scan0001");
    const TestBitmap image = DecodeBitmap(std::string_view(bytes).substr(0, bytes.size() - 8));
    ASSERT_TRUE(image);
    EXPECT_EQ(FreeImage_GetWidth(image.get()), 944u);
    EXPECT_EQ(FreeImage_GetHeight(image.get()), 1181u);

    // While the feeder's other pages are scanned, another page's ping is answered.
    TestWsClient other(std::chrono::seconds(5));
    open(other);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.SendFrame(kText, R"({"id":"p1","type":"ping"})"));
    EXPECT_EQ(other.ReadText(), R"({"id":"p1","type":"message","data":{"pong":null}})");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));

    int pages = 1;
    for (;;) {
        const auto message = ReadMessage(scanner);
        ASSERT_TRUE(message.has_value()) << "the scan did not end in time";
        if (message->opcode == kBinary && message->payload == "scan0001")
            break;  // the end marker
        ASSERT_EQ(message->opcode, kBinary) << message->payload;
        ++pages;
    }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(scanner.ReadText(), LastReply("scan0001"));
}

} // namespace
