// A real browser end to end: headless Chromium, trusting our certificate authority only because
// the program installed it into the user's NSS database, loads a page from a loopback web server
// and talks to the program over wss://localhost. No certificate error is ignored by a flag.

#include "LoopbackWebServer.h"
#include "ProgramSandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

std::string FindChromium()
{
    for (const char* name : { "chromium", "chromium-browser", "google-chrome" }) {
        const char* path = std::getenv("PATH");
        std::string paths = path ? path : "/usr/bin";
        size_t start = 0;
        while (start <= paths.size()) {
            const size_t end = paths.find(':', start);
            const std::string candidate = paths.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return "";
}

std::string Page(int port)
{
    return R"(<!doctype html><html><body><script>
const log = [];
let reported = false;
function report(outcome) {
  if (reported) return;
  reported = true;
  fetch("/result", {method: "POST", body: JSON.stringify({outcome, log})});
}
const ws = new WebSocket("wss://localhost:)"
        + std::to_string(port) + R"(/");
ws.onmessage = (event) => {
  log.push(event.data);
  const message = JSON.parse(event.data);
  if (message.connection === "CONNECTED") ws.send(JSON.stringify({id: "b1", type: "ping"}));
  if (message.last) report("done");
};
ws.onerror = () => report("error");
ws.onclose = (event) => report("closed " + event.code);
setTimeout(() => report("timeout"), 20000);
</script></body></html>)";
}

TEST(BrowserTest, HeadlessChromiumConnectsPingsAndGetsTheLastReply)
{
    const std::string chromium = FindChromium();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed";

    ProgramSandbox sandbox(PB_PROGRAM_PATH);
    ASSERT_EQ(sandbox.Run({ "--Port=" + std::to_string(sandbox.Port()) }).exitStatus, 0);
    LoopbackWebServer web(Page(sandbox.Port()));
    sandbox.WriteDataFile("allow_list", "127.0.0.1:" + std::to_string(web.Port()) + "\r\n");
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());

    // The browser runs with the sandbox's HOME, so it reads the NSS database the program filled.
    std::vector<std::string> args = { "--headless=new", "--disable-gpu", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
        "--user-data-dir=" + sandbox.Root() + "/chromium", "http://127.0.0.1:" + std::to_string(web.Port()) + "/" };
    if (::geteuid() == 0)
        args.insert(args.begin(), "--no-sandbox");
    const pid_t browser = SpawnProcess(
        chromium, args, MergedEnvironment({ "HOME=" + sandbox.Home() }), sandbox.Root() + "/chromium.log", true);

    const auto result = web.WaitForPost(std::chrono::seconds(60));
    ::kill(-browser, SIGKILL);
    int status = 0;
    ::waitpid(browser, &status, 0);

    ASSERT_TRUE(result.has_value()) << "the page reported nothing";
    const Json report = ParseJson(*result);
    EXPECT_EQ(report["outcome"], "done") << *result;
    ASSERT_EQ(report["log"].size(), 3u) << *result;
    EXPECT_NE(report["log"][0].get<std::string>().find("\"connection\":\"CONNECTED\""), std::string::npos);
    EXPECT_EQ(report["log"][1], R"({"id":"b1","type":"message","data":{"pong":null}})");
    EXPECT_EQ(report["log"][2], R"({"id":"b1","type":"message","last":true})");
}

} // namespace
