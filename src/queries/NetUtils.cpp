/*
 * Finds the MAC address to report for this machine. ReadInterfaceRows joins the kernel's
 * link-layer addresses with each interface's attributes under sysfs, and MacAddressFromRows picks
 * one row and formats it. The choice works on plain rows without touching the system, so it can be
 * tried with made-up ones.
 */
#include "queries/NetUtils.h"

#include "core/FileUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ifaddrs.h>
#include <map>
#include <memory>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

namespace pb {

namespace {

constexpr size_t kMaxPhysicalAddress = 8;

std::string ReadSysValue(const std::string& folder, const char* name)
{
    std::string text;
    try {
        text = ReadWholeFile(folder + "/" + name).value_or(std::string());
    } catch (const std::exception&) {
        return {}; // an unreadable attribute counts as absent
    }
    // Sysfs values end in a newline; without trimming, "up\n" would not equal "up" in
    // ReadInterfaceRows.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder; phy80211 is such a
    // link.
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string TNetUtils::MacAddressFromRows(std::vector<TInterfaceRow> rows)
{
    // The lowest interface index wins, whatever order the rows came in; rows of equal index keep
    // theirs.
    std::stable_sort(
        rows.begin(), rows.end(), [](const TInterfaceRow& a, const TInterfaceRow& b) { return a.index < b.index; });
    for (const TInterfaceRow& row : rows) {
        const bool kind = row.type == TInterfaceRow::kTypeEthernet || row.type == TInterfaceRow::kTypeWireless;
        // An interface that has sent nothing is passed over even when it is up, so the address
        // comes from one in actual use.
        if (!kind || row.operStatus != TInterfaceRow::kStatusOperational || row.octetsSent == 0
            || row.physicalAddress.empty())
            continue;
        std::string text;
        const size_t count = std::min(row.physicalAddress.size(), kMaxPhysicalAddress);
        for (size_t i = 0; i < count; ++i) {
            // Room for two hex digits, the colon and the terminating zero. The bytes 00 1A 2B
            // become "00:1A:2B:", and the last colon is removed after the loop; the check for an
            // empty address above guarantees there is one.
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X:", row.physicalAddress[i]);
            text += pair;
        }
        text.pop_back();
        return text;
    }
    return {};
}

std::vector<TInterfaceRow> TNetUtils::ReadInterfaceRows(const std::string& sysRoot)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    std::map<std::string, TInterfaceRow> byName;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs lists an interface once per address, and an entry may have no address at all.
        // The AF_PACKET entry is the one that carries the hardware address and index.
        if (!it->ifa_name || !it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        TInterfaceRow& row = byName[it->ifa_name];
        row.name = it->ifa_name;
        row.index = link->sll_ifindex;
        // sll_halen can exceed the 8 bytes sll_addr holds, as with InfiniBand's 20-byte addresses,
        // so the length is capped to stay inside the array.
        const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
        row.physicalAddress.assign(link->sll_addr, link->sll_addr + length);
        // An all-zero address is what Linux shows for links without one (tunnels, loopback).
        if (std::all_of(row.physicalAddress.begin(), row.physicalAddress.end(), [](uint8_t b) { return b == 0; }))
            row.physicalAddress.clear();
    }
    std::vector<TInterfaceRow> rows;
    for (auto& [name, row] : byName) {
        const std::string folder = sysRoot + "/class/net/" + name;
        const std::string type = ReadSysValue(folder, "type");
        if (type == std::to_string(ARPHRD_ETHER))
            row.type = IsFolder(folder + "/wireless") || IsFolder(folder + "/phy80211") ? TInterfaceRow::kTypeWireless
                                                                                        : TInterfaceRow::kTypeEthernet;
        else if (type == std::to_string(ARPHRD_LOOPBACK))
            row.type = TInterfaceRow::kTypeLoopback;
        // "up" is the kernel's RFC 2863 operational state; "unknown" (drivers that do not report
        // it) is not counted as operational.
        row.operStatus = ReadSysValue(folder, "operstate") == "up" ? TInterfaceRow::kStatusOperational
                                                                   : TInterfaceRow::kStatusNonOperational;
        // A missing or unreadable counter reads as empty text, which strtoull turns into 0;
        // MacAddressFromRows then skips the interface.
        row.octetsSent = std::strtoull(ReadSysValue(folder, "statistics/tx_bytes").c_str(), nullptr, 10);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TNetUtils::GetMacAddress()
{
    // The result is an empty string when no interface qualifies or the list cannot be read.
    return MacAddressFromRows(ReadInterfaceRows());
}

} // namespace pb
