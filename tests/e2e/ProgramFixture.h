#pragma once

// The black-box fixture: the built program in a private sandbox (its port set through its own
// command line), with helpers that open a page and read a request's replies.

#include "ProgramSandbox.h"
#include "TestWsClient.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

namespace pb::test {

constexpr uint8_t kText = 0x1, kBinary = 0x2, kContinuation = 0x0;

/// One whole message (continuation frames joined); nothing on a time-out or an end.
inline std::optional<TestWsClient::Frame> ReadMessage(TestWsClient& client)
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

/// Sends message (a text frame) on client until the program answers, something to read within
/// 300 ms of a send, at most limit times: how many times it was sent, -1 when a send failed.
inline int SendUntilAnswered(TestWsClient& client, const std::string& message, int limit)
{
    for (int sent = 1; sent <= limit; ++sent) {
        if (!client.SendFrame(kText, message))
            return -1;
        pollfd readable { client.Socket(), POLLIN, 0 };
        if (::poll(&readable, 1, 300) == 1)
            return sent;
    }
    return limit;
}

/// The program's settings file name in its data folder.
inline std::string SettingsFile()
{
    ApplyBrandingDefaults();
    return LowerAscii(Branding().internalName) + ".config";
}

/// Each test runs its own copy of the program; SetUp writes the sandbox's port into its settings.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest()
        : sandbox(PB_PROGRAM_PATH)
    {
    }

    void SetUp() override
    {
        // The port goes into the settings through the program's own command line.
        const auto result = sandbox.Run({ "--Port=" + std::to_string(sandbox.Port()) });
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }

    // Connects and upgrades with origin; returns the response head.
    std::string Open(TestWsClient& client, const std::string& origin, const std::string& path = "/")
    {
        if (!client.Connect(sandbox.Port()))
            return "";
        return client.Upgrade(path, TestWsClient::OriginLine(origin));
    }

    // Starts the program with allowList as its allow list and opens a page of page.example on
    // client, up to the greeting.
    void StartAndGreet(TestWsClient& client, const std::string& allowList)
    {
        sandbox.Start();
        ASSERT_TRUE(sandbox.WaitUntilServing());
        sandbox.WriteDataFile("allow_list", allowList);
        ASSERT_NE(Open(client, "https://page.example").find(" 101 "), std::string::npos);
        ASSERT_TRUE(client.ReadText().has_value()); // the greeting
    }

    // Sends one request and reads its replies up to its last reply (or a time-out).
    std::vector<Json> Ask(TestWsClient& client, const std::string& id, const std::string& type, const Json& data)
    {
        Json envelope = { { "id", id }, { "type", type }, { "data", DumpJson(data) } };
        std::vector<Json> replies;
        if (!client.SendFrame(kText, DumpJson(envelope)))
            return replies;
        return ReadUntil(client, id, [](const Json& reply) { return reply.contains("last"); });
    }
    // Reads the replies of id until done(reply) holds for one (or a time-out).
    std::vector<Json> ReadUntil(
        TestWsClient& client, const std::string& id, const std::function<bool(const Json&)>& done)
    {
        std::vector<Json> replies;
        while (const auto text = client.ReadText()) {
            const Json reply = ParseJson(*text);
            if (reply.value("id", "") != id)
                continue;
            replies.push_back(reply);
            if (done(reply))
                break;
        }
        return replies;
    }

    // The messages of the program's event log with this type ("information", "warning", "error").
    std::vector<std::string> LoggedMessages(const std::string& type)
    {
        std::vector<std::string> messages;
        std::istringstream lines(sandbox.ReadDataFile("events.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const Json record = ParseJson(line);
            if (record.value("type", "") == type)
                messages.push_back(record.value("message", ""));
        }
        return messages;
    }
    size_t CountLogged(const std::string& type, const std::string& message)
    {
        const std::vector<std::string> messages = LoggedMessages(type);
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }

    ProgramSandbox sandbox;
};

/// Reply checks of the print-job operations: a data reply holding data, a job-status object, and
/// the last reply.
inline bool IsData(const Json& reply, const Json& data)
{
    return reply["type"] == "message" && reply.value("data", Json()) == data;
}
inline bool IsStatus(const Json& reply)
{
    return reply["type"] == "message" && reply.contains("data") && reply["data"].contains("state-description");
}
inline bool IsLast(const Json& reply)
{
    return reply.contains("last");
}

} // namespace pb::test
