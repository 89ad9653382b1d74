#pragma once

#include "TestCertificates.h"
#include "TestGuiExecutor.h"
#include "core/Json.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"
#include "prompts/ScriptedPrompter.h"
#include "server/ServerThread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pb::test {

/// The server in-process for tests: a listener on a port of the system's choice with a test
/// certificate, a test GUI thread, a scripted prompter and a handler table. The default upgrade
/// decision accepts the origin kAllowedOrigin with the greeting and a real dispatcher, and refuses
/// every other one. Records statuses, errors and the origins and paths the decision saw.
class TestServer {
public:
    static constexpr const char* kAllowedOrigin = "https://allowed.example";
    static constexpr const char* kVersion = "1.0.0.0";

    TestServer()
    {
        decide = [this](const std::string& origin, THTTPSServerThread& connection) {
            if (origin != kAllowedOrigin)
                return false;
            connection.SendText(DumpJson(Json { { "version", kVersion }, { "connection", "CONNECTED" } }));
            TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, nullptr }, connection);
            return true;
        };
    }
    ~TestServer() { Stop(); }

    /// Starts listening on port (0: the system's choice) and waits until the socket listens or the
    /// listener gave up. Returns the bound port (0 on failure).
    int Start(int port = 0, const std::function<void(THTTPSServerListeningThread&)>& configure = {})
    {
        listener = std::make_unique<THTTPSServerListeningThread>(port, gui);
        listener->SetCertificate(MakeSelfSigned("localhost"));
        listener->SetOnClientConnect([this](const std::string& origin, THTTPSServerThread& connection) {
            {
                std::lock_guard guard(m_lock);
                m_seen.push_back({ origin, connection.Path() });
            }
            return decide(origin, connection);
        });
        listener->SetOnStatus([this](uint8_t status) {
            std::lock_guard guard(m_lock);
            m_statuses.push_back(status);
        });
        listener->SetOnError([this](const std::string& text) {
            std::lock_guard guard(m_lock);
            m_errors.push_back(text);
        });
        if (configure)
            configure(*listener);
        listener->Start();
        WaitFor([&] { return listener->IsListening(); }, std::chrono::seconds(5));
        return listener->BoundPort();
    }

    void Stop()
    {
        if (listener)
            listener->Stop();
        gui.Drain();
    }

    /// Waits until done() holds, at most timeout; returns done().
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }

    struct Seen {
        std::string origin;
        std::string path;
    };
    std::vector<uint8_t> Statuses()
    {
        std::lock_guard guard(m_lock);
        return m_statuses;
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard guard(m_lock);
        return m_errors;
    }
    std::vector<Seen> SeenConnections()
    {
        std::lock_guard guard(m_lock);
        return m_seen;
    }

    // Declared before the listener, so that they outlive every connection.
    TestGuiExecutor gui;
    FakeEventLog log;
    ScriptedPrompter prompter;
    THandlerRegistry registry;
    std::function<bool(const std::string&, THTTPSServerThread&)> decide;
    std::unique_ptr<THTTPSServerListeningThread> listener;

private:
    std::mutex m_lock;
    std::vector<uint8_t> m_statuses;
    std::vector<std::string> m_errors;
    std::vector<Seen> m_seen;
};

} // namespace pb::test
