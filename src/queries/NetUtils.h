#pragma once

// The MAC address that pages ask for, chosen from the system's network interfaces.

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

/// One network interface as the choice sees it, with the interface-table codes the rule names.
struct TInterfaceRow {
    static constexpr int kTypeEthernet = 6;
    static constexpr int kTypeWireless = 71;
    static constexpr int kTypeLoopback = 24;
    static constexpr int kTypeOther = 1;
    static constexpr int kStatusOperational = 5;
    static constexpr int kStatusNonOperational = 0;

    int index = 0; ///< interface index; rows are taken in this order
    std::string name; ///< for diagnostics only
    int type = kTypeOther; ///< kTypeEthernet, kTypeWireless, ...
    int operStatus = kStatusNonOperational;
    uint64_t octetsSent = 0;
    std::vector<uint8_t> physicalAddress;
};

/// The MAC address routines. Stateless; any thread.
class TNetUtils {
public:
    /// The MAC address of the first suitable adapter ("00:1A:2B:3C:4D:5E"), or "" when none is.
    static std::string GetMacAddress();

    /// The rule over rows (sorted here by index): the first row of an Ethernet or wireless type
    /// that is operational, has sent octets and has a non-empty physical address; its address
    /// (at most 8 bytes) as upper-case hexadecimal pairs joined by ":". "" when no row qualifies.
    static std::string MacAddressFromRows(std::vector<TInterfaceRow> rows);

    /// The system's interfaces: names, indexes and link addresses from getifaddrs, the kind,
    /// state and sent octets from /sys/class/net/<name> (sysRoot replaces "/sys" in tests).
    /// Empty when the interfaces cannot be listed.
    static std::vector<TInterfaceRow> ReadInterfaceRows(const std::string& sysRoot = "/sys");
};

} // namespace pb
