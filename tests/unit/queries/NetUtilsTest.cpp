/*
 * Checks how one hardware address is chosen from a list of interface rows and how it is printed. A
 * table of made-up rows drives MacAddressFromRows without depending on the host; the second test
 * reads the host's own rows and can only check their form.
 */
#include "queries/NetUtils.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace pb;

namespace {

TInterfaceRow Row(int index, int type, int status, uint64_t sent, std::vector<uint8_t> address)
{
    TInterfaceRow row;
    row.index = index;
    row.type = type;
    row.operStatus = status;
    row.octetsSent = sent;
    row.physicalAddress = std::move(address);
    return row;
}

constexpr int kEth = TInterfaceRow::kTypeEthernet;
constexpr int kWifi = TInterfaceRow::kTypeWireless;
constexpr int kLoop = TInterfaceRow::kTypeLoopback;
constexpr int kUp = TInterfaceRow::kStatusOperational;
constexpr int kDown = TInterfaceRow::kStatusNonOperational;
// The two addresses hold hexadecimal letters and bytes below 0x10, so they show upper case and
// zero padding: 0x1a prints as "1A" and 0x01 as "01".
const std::vector<uint8_t> kA = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
const std::vector<uint8_t> kB = { 0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x03 };

TEST(NetUtils, MacAddressRule)
{
    struct Case {
        const char* what;
        std::vector<TInterfaceRow> rows;
        std::string expected;
    };
    // Where two rows compete they carry different addresses, so the result tells which one won: kA
    // at index 7 is listed first, yet kB at index 3 is expected.
    const std::vector<Case> cases = {
        { "no interfaces", {}, "" },
        { "one operational Ethernet adapter", { Row(2, kEth, kUp, 10, kA) }, "00:1A:2B:3C:4D:5E" },
        { "wireless counts too", { Row(3, kWifi, kUp, 1, kB) }, "AA:BB:CC:01:02:03" },
        { "the only adapter is disconnected", { Row(2, kEth, kDown, 10, kA) }, "" },
        { "an adapter that has sent nothing is passed over", { Row(2, kEth, kUp, 0, kA), Row(3, kWifi, kUp, 5, kB) },
            "AA:BB:CC:01:02:03" },
        { "loopback and other kinds never count", { Row(1, kLoop, kUp, 99, kA), Row(4, 1, kUp, 99, kA) }, "" },
        { "an empty address is passed over", { Row(2, kEth, kUp, 10, {}), Row(3, kEth, kUp, 10, kB) },
            "AA:BB:CC:01:02:03" },
        { "rows are taken by index, not as listed", { Row(7, kEth, kUp, 10, kA), Row(3, kEth, kUp, 10, kB) },
            "AA:BB:CC:01:02:03" },
        { "at most 8 address bytes", { Row(2, kEth, kUp, 10, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }) },
            "01:02:03:04:05:06:07:08" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TNetUtils::MacAddressFromRows(c.rows), c.expected) << c.what;
}

TEST(NetUtils, SystemRowsHaveIndexesAndTheLoopbackIsNotEthernet)
{
    const auto rows = TNetUtils::ReadInterfaceRows();
    for (const TInterfaceRow& row : rows) {
        EXPECT_GT(row.index, 0) << row.name;
        if (row.name == "lo") {
            EXPECT_EQ(row.type, TInterfaceRow::kTypeLoopback);
        }
    }
    // "" or pairs of upper-case hexadecimal digits joined by ":".
    const std::string mac = TNetUtils::GetMacAddress();
    for (size_t i = 0; i < mac.size(); ++i)
        EXPECT_TRUE(
            i % 3 == 2 ? mac[i] == ':' : std::isxdigit(static_cast<unsigned char>(mac[i])) && !std::islower(mac[i]))
            << mac;
    // n bytes print as 3n - 1 characters, so six give 17 and 17 % 3 is 2; an empty string gives 0.
    // A remainder of 1 would mean half a pair at the end.
    EXPECT_NE(mac.size() % 3, 1u) << mac;
}

} // namespace
