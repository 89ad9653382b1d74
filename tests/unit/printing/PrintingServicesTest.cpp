#include "printing/PrintingServices.h"
#include "DispatcherFixture.h"
#include "platform/fake/FakePrinterInfoSource.h"
#include "printing/info/PrintJobsWatcher.h"

#include <gtest/gtest.h>

using namespace pb;
using namespace pb::test;

namespace {

/// Takes a share of the print-jobs watcher that printing holds when it is made, notes it in
/// seen, and keeps it while it runs (it never ends by itself).
class WatcherHolder : public TSubscriber {
public:
    WatcherHolder(SubscriberManager& d, int, const std::string& id, HandlerData, TPrintingServices& printing,
        std::shared_ptr<TPrintJobsWatcher>& seen)
        : TSubscriber(d, id)
        , m_watcher(printing.PrintJobsWatcher())
    {
        seen = m_watcher;
    }

private:
    const std::shared_ptr<TPrintJobsWatcher> m_watcher;
};

class PrintingServicesTest : public DispatcherFixture {
protected:
    void SetUp() override
    {
        DispatcherFixture::SetUp();
        registry.Register(3, "about", FactoryOf<WatcherHolder>(printing, seen));
    }

    FakePrinterInfoSource source;
    TPrintingServices printing;
    std::shared_ptr<TPrintJobsWatcher> seen;
};

TEST_F(PrintingServicesTest, HandlersCreatedAfterAWatcherSwitchGetTheNewWatcher)
{
    auto first = std::make_shared<TPrintJobsWatcher>(log, 1, source);
    auto second = std::make_shared<TPrintJobsWatcher>(log, 1, source);
    std::weak_ptr<TPrintJobsWatcher> firstWeak = first;
    printing.SetPrintJobsWatcher(first);
    DeliverText(R"({"id":"a","type":"about"})");
    EXPECT_EQ(seen, first);
    printing.SetPrintJobsWatcher(second);
    first.reset();
    EXPECT_FALSE(firstWeak.expired()) << "a handler still holds a share of the old watcher";
    DeliverText(R"({"id":"b","type":"about"})");
    EXPECT_EQ(seen, second);
    EndConnection();
    seen.reset();
    EXPECT_TRUE(firstWeak.expired());
}

} // namespace
