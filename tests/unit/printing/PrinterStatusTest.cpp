#include "printing/info/PrinterStatus.h"

#include <gtest/gtest.h>

using namespace pb;

namespace {

std::string Words(uint32_t status)
{
    return JoinWords(PrinterStatusToStrings(status));
}

} // namespace

TEST(PrinterStatusTest, WordsFollowTheFixedTableOrder)
{
    EXPECT_EQ(Words(0x481), "OFFLINE,PAUSED,PRINTING");
    EXPECT_TRUE(PrinterStatusToStrings(0).empty());
    // Every word at once shows the whole order; bits without a word are ignored.
    EXPECT_EQ(Words(0xFFFFFFFF),
        "BUSY,DOOR_OPEN,ERROR,INITIALIZING,IO_ACTIVE,MANUAL_FEED,NO_TONER,NOT_AVAILABLE,OFFLINE,"
        "OUT_OF_MEMORY,OUTPUT_BIN_FULL,PAGE_PUNT,PAPER_JAM,PAPER_OUT,PAPER_PROBLEM,PAUSED,"
        "PENDING_DELETION,POWER_SAVE,PRINTING,PROCESSING,SERVER_UNKNOWN,TONER_LOW,"
        "USER_INTERVENTION,WAITING,WARMING_UP");
    EXPECT_EQ(Words(0x80000000 | 0x10), "PAPER_OUT");
}

TEST(PrinterStatusTest, StateAndReasonsGiveTheStatusBits)
{
    struct Case {
        int state;
        std::vector<std::string> reasons;
        uint32_t status;
    } cases[] = {
        { 3, { "none" }, 0 },
        { 4, { "none" }, kPrinterStatusPrinting },
        { 5, { "paused" }, kPrinterStatusPaused },
        { 3, { "media-empty-error" }, kPrinterStatusPaperOut | kPrinterStatusError },
        { 3, { "media-needed-report" }, kPrinterStatusPaperOut },
        { 3, { "media-low-warning", "input-tray-missing" }, kPrinterStatusPaperProblem },
        { 3, { "media-jam-error" }, kPrinterStatusPaperJam | kPrinterStatusError },
        { 3, { "offline-report" }, kPrinterStatusOffline },
        { 3, { "connecting-to-device" }, kPrinterStatusIoActive },
        { 3, { "cover-open-warning" }, kPrinterStatusDoorOpen },
        { 3, { "marker-supply-low-warning" }, kPrinterStatusTonerLow },
        { 3, { "toner-empty-error" }, kPrinterStatusNoToner | kPrinterStatusError },
        { 3, { "output-area-full-warning" }, kPrinterStatusOutputBinFull },
        { 3, { "spool-area-full" }, kPrinterStatusOutOfMemory },
        { 3, { "timed-out" }, kPrinterStatusNotAvailable },
        { 3, { "cups-missing-filter-warning" }, kPrinterStatusError },
        { 3, { "other-error" }, kPrinterStatusError },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrinterStatusOf(c.state, c.reasons), c.status) << c.state << " " << c.reasons.front();
}

TEST(PrinterStatusTest, JobStatesGiveTheJobStatusWords)
{
    struct Case {
        int state;
        std::vector<std::string> jobReasons, printerReasons;
        std::string words;
    } cases[] = {
        { 3, { "none" }, {}, "" },
        { 3, { "job-incoming" }, {}, "SPOOLING" },
        { 4, { "job-hold-until-specified" }, {}, "PAUSED" },
        { 5, { "job-printing" }, {}, "PRINTING" },
        { 6, { "job-stopped" }, { "media-empty-error" }, "PAUSED,ERROR,PAPEROUT" },
        { 6, { "job-stopped" }, { "offline-report" }, "PAUSED,ERROR,OFFLINE" },
        { 6, { "job-stopped" }, { "paused" }, "PAUSED" },
        { 7, { "job-canceled-by-user" }, {}, "DELETED" },
        { 8, { "aborted-by-system" }, {}, "ERROR,DELETED" },
        { 9, { "job-completed-successfully" }, {}, "PRINTED,COMPLETE" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinWords(JobStatusToStrings(JobStatusOf(c.state, c.jobReasons, c.printerReasons))), c.words)
            << c.state;
    EXPECT_EQ(JobStatusOf(9, {}, {}), 4224u);
}
