#pragma once

#include "FakeConnection.h"
#include "NestingPrompter.h"
#include "app/QtGuiExecutor.h"
#include "core/Json.h"
#include "dispatch/SubscriberManager.h"
#include "platform/fake/FakeEventLog.h"
#include "printing/Handlers.h"
#include "printing/info/InfoPrintersHandler.h"
#include "queries/Handlers.h"
#include "scanning/Handlers.h"
#include "sessions/Handlers.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace pb::test {

/// Dispatchers with the device handlers on a Qt GUI thread: the test's own thread, which runs
/// the Qt events while it waits (PumpUntil), as the program's main loop does. Pages are
/// dispatchers over fake connections; the first one is made by SetUp.
class QtDispatcherFixture : public ::testing::Test {
protected:
    struct Page {
        // Dispatchers reach their connection through a weak reference, so it is shared.
        std::shared_ptr<FakeConnection> sharedConnection = std::make_shared<FakeConnection>();
        FakeConnection& connection = *sharedConnection;
        std::shared_ptr<TSubscriberManager> dispatcher;
        std::weak_ptr<TSubscriberManager> weak;
        bool ended = false;

        /// Delivers a request as the connection thread would (we are on the GUI thread). The
        /// printer lists that the list workers make meanwhile have sent their replies when it
        /// returns, unless waitForLists is false.
        void Send(const std::string& id, const std::string& type, const Json& data, bool waitForLists = true)
        {
            Json envelope;
            envelope["id"] = id;
            envelope["type"] = type;
            envelope["data"] = DumpJson(data);
            connection.DeliverText(DumpJson(envelope));
            if (waitForLists) {
                EXPECT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(std::chrono::seconds(30)))
                    << type << ": a printer list did not end";
            }
        }
        std::vector<Json> Replies() const
        {
            std::vector<Json> out;
            for (const std::string& text : connection.Texts())
                out.push_back(ParseJson(text));
            return out;
        }
        /// The "data" of every data reply, in order.
        std::vector<Json> Data() const
        {
            std::vector<Json> out;
            for (const Json& reply : Replies())
                if (reply.contains("data") && reply["type"] == "message")
                    out.push_back(reply["data"]);
            return out;
        }
        /// The texts of the error replies, in order.
        std::vector<std::string> Errors() const
        {
            std::vector<std::string> out;
            for (const Json& reply : Replies())
                if (reply["type"] == "error")
                    out.push_back(reply["data"]);
            return out;
        }
        bool HasLast() const
        {
            for (const Json& reply : Replies())
                if (reply.contains("last"))
                    return true;
            return false;
        }
        void End()
        {
            if (!ended) {
                ended = true;
                connection.End();
            }
        }
    };

    void SetUp() override
    {
        queries::RegisterHandlers(registry, scanning);
        printing::RegisterHandlers(registry, printing);
        scanning::RegisterHandlers(registry, scanning);
        sessions::RegisterHandlers(registry);
        page = OpenPage();
    }
    void TearDown() override
    {
        for (auto& p : m_pages) {
            p->dispatcher.reset();
            p->End();
        }
        PumpUntil([&] {
            for (const auto& p : m_pages)
                if (!p->weak.expired())
                    return false;
            return true;
        });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& p : m_pages)
            EXPECT_TRUE(p->weak.expired()) << "a dispatcher outlived its closing step";
    }

    /// A new page; the fixture owns it until the end of the test.
    Page* OpenPage()
    {
        m_pages.push_back(std::make_unique<Page>());
        Page* p = m_pages.back().get();
        p->dispatcher
            = TSubscriberManager::Create(TDispatcherContext { log, gui, prompter, registry, caStorage }, p->connection);
        p->weak = p->dispatcher;
        return p;
    }

    /// base with the members of changes put in or replaced.
    static Json Merged(Json base, const Json& changes)
    {
        for (const auto& [key, value] : changes.items())
            base[key] = value;
        return base;
    }

    /// Runs Qt events until done() holds or timeout passes; returns done().
    static bool PumpUntil(
        const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    /// Runs Qt events for a while (to see that nothing more comes).
    static void PumpFor(std::chrono::milliseconds duration)
    {
        PumpUntil([] { return false; }, duration);
    }

    /// Has the next box or dialog end p from inside it (its connection closes while the modal
    /// loop runs, which then serves the events queued meanwhile), after noting in sentBefore the
    /// replies p had when the box opened.
    void CloseInTheNextBox(Page* p, std::vector<std::string>& sentBefore)
    {
        auto done = std::make_shared<bool>(false);
        prompter.whileOpen = [p, &sentBefore, done](const std::string&) {
            if (std::exchange(*done, true))
                return;
            sentBefore = p->connection.Texts();
            p->dispatcher.reset();
            p->End();
            for (int round = 0; round < 3; ++round)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
        };
    }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& asked : prompter.AskedSoFar())
            if (asked.what == "message")
                texts.push_back(asked.text);
        return texts;
    }

    FakeEventLog log;
    QObject guiContext;
    QtGuiExecutor gui { &guiContext };
    TNestingPrompter prompter;
    // The watchers every page's handlers reach; none unless a test sets them.
    TPrintingServices printing;
    TScanningServices scanning;
    THandlerRegistry registry;
    TCertificateStorage* caStorage = nullptr;
    Page* page = nullptr;

private:
    std::vector<std::unique_ptr<Page>> m_pages;
};

} // namespace pb::test
