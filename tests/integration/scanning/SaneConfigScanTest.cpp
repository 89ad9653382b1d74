// Scans through the scan-job handler against the SANE test backend with a configuration folder
// of its own (built once per folder: libsane reads it once per process).
//   frames: a three-pass hand scanner with padded lines; the page equals scanimage's.
//   jammed: every read reports a jam; the page gets the error and the last reply.

#include "SaneScanFixture.h"

#include <gmock/gmock.h>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;

namespace {

using SaneConfigScanTest = SaneScanFixture;

#ifdef PB_SANE_SCENARIO_frames
TEST_F(SaneConfigScanTest, ThreePassHandScannerWithPaddedLinesGivesScanimagesPage)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    std::vector<std::string> payloads;
    const Json params = { { "scanner_name", "test:0" }, { "resolution", 50 }, { "output_image_format", 1 } };
    EXPECT_THAT(Scan("p", params, &payloads), ElementsAre(ParsingOkReply("p"), "binary 1", "binary 0", LastReply("p")));
    ASSERT_EQ(payloads.size(), 1u);
    const TestBitmap page = DecodeBitmap(payloads[0]);
    ASSERT_TRUE(page);
    const TPixels ours = PixelsOf(page.get());
    const TPixels reference = ScanImageReference("test:0", { "--mode=Color", "--resolution=50", "--depth=8" });
    ASSERT_GT(reference.width, 0);
    EXPECT_EQ(ours.width, reference.width);
    EXPECT_EQ(ours.height, reference.height);
    EXPECT_TRUE(ours.data == reference.data) << "pixels differ";
}
#endif

#ifdef PB_SANE_SCENARIO_jammed
TEST_F(SaneConfigScanTest, AJamGivesTheErrorAndTheLastReply)
{
    PB_SKIP_SANE_SCANS_UNDER_ASAN();
    for (const bool feeder : { false, true }) {
        connection.Clear();
        const std::string id = feeder ? "adf" : "flat";
        const Json params = { { "scanner_name", "test:0" }, { "resolution", 50 }, { "enable_feeder", feeder },
            { "feeder_count", 3 } };
        EXPECT_THAT(Scan(id, params),
            ElementsAre(ParsingOkReply(id),
                ErrorReply(id, "Could not start scan job. Scanner source error: Document feeder jammed"),
                LastReply(id)));
    }
    // The error is also shown on the desktop and written to the event log.
    EXPECT_EQ(log.Records().size(), 2u);
}
#endif

} // namespace
