// Printer lists whose pages come and go while the list workers make them: a page that stays gets
// its whole list, a page that goes hears nothing more and its handler is freed while its list may
// still be on a worker, a reply under way included.

#include "FakePrinters.h"
#include "QtDispatcherFixture.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/InfoPrintersHandler.h"
#include "printing/info/PrinterWmiProviders.h"
#include "printing/printer/PrinterInfo.h"
#include "wmi/WmiProvider.h"

#include <atomic>
#include <random>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

class PrinterListRaceTest : public QtDispatcherFixture {
protected:
    void SetUp() override
    {
        QtDispatcherFixture::SetUp();
        std::vector<TSpoolPrinterSnapshot> printers;
        for (int i = 1; i <= kQueues; ++i) {
            const std::string name = "Q" + std::to_string(i);
            Spooler.AddPrinter(DriverPrinter(name));
            printers.emplace_back();
            printers.back().name = name;
            printers.back().paperNames = { "A4", "Letter" };
        }
        Descriptions.SetPrinters(printers);
        InstallPrinter(std::make_unique<TSpoolerPrinter>(Spooler));
        RegisterPrinterWmiProviders(WmiProviders(), Descriptions);
        m_previous = SetPrinterInfoSource(&Descriptions);
    }
    void TearDown() override
    {
        EXPECT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(std::chrono::seconds(10)));
        for (const char* name : { "Win32_Printer", "Win32_PrinterDriver", "Win32_PrintJob" })
            WmiProviders().Unregister(name);
        SetPrinterInfoSource(m_previous);
        FreePrinter();
        QtDispatcherFixture::TearDown();
    }

    static constexpr int kQueues = 12;
    FakeSpoolApi Spooler;
    FakePrinterInfoSource Descriptions;

private:
    PrinterInfoSource* m_previous = nullptr;
};

TEST_F(PrinterListRaceTest, PagesThatGoWhileTheirListsAreMadeHearNothingMoreAndThoseThatStayGetThemWhole)
{
    // The reply of a list that nothing disturbs, as each page that stays must get it.
    page->Send("l", "printers_complete_list", Json::object());
    const std::vector<std::string> whole = page->connection.Texts();
    ASSERT_EQ(whole.size(), 2u);

    // The spooler answers after a pause now and then, so that pages go at every stage of a list.
    std::atomic<bool> stop { false };
    std::thread slow([&] {
        std::mt19937 random(11);
        while (!stop) {
            Descriptions.Hold();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            Descriptions.Release();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        }
    });
    std::mt19937 random(5);
    std::vector<Page*> staying;
    std::vector<std::pair<Page*, std::vector<std::string>>> gone;
    for (int round = 0; round < 120; ++round) {
        // Fewer lists at once than the workers take, so that none is refused.
        if (round % 8 == 0) {
            ASSERT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(std::chrono::seconds(10)));
        }
        Page* p = OpenPage();
        p->Send("l", "printers_complete_list", Json::object(), false);
        if (round % 3 == 0) {
            staying.push_back(p);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
        p->dispatcher.reset();
        p->End();
        const std::vector<std::string> before = p->connection.Texts();
        // What it had got by then is the start of the whole reply, and nothing comes after.
        ASSERT_LE(before.size(), whole.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), whole.begin())) << "round " << round;
        gone.emplace_back(p, before);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    stop = true;
    slow.join();
    Descriptions.Release();
    ASSERT_TRUE(TInfoPrintersHandler::ListWorkers().WaitIdle(std::chrono::seconds(10)));
    for (const Page* p : staying)
        EXPECT_EQ(p->connection.Texts(), whole);
    for (const auto& [p, before] : gone)
        EXPECT_EQ(p->connection.Texts(), before) << "nothing after the page went";
}

} // namespace
