/*
 * Picks the local IPv4 address and gateway to report. ReadInterfaceRows joins three sources by
 * interface name: addresses from getifaddrs, gateways from the routing table, and type, state and
 * traffic from sysfs. ChooseInterface then filters the rows with Usable and depends on their index
 * order. It touches no system state, so it can be run on made-up rows.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const uint64_t kMinReceivedBytes = 1024;

bool Usable(const InterfaceRow& r, bool accept_virtual) {
    if (r.oper_status < 4) return false;
    if (r.type != kIfTypeEthernet && r.type != kIfTypePpp) return false;
    // Strictly more is required: an interface with exactly 1024 received bytes is passed over.
    if (r.rx_bytes <= kMinReceivedBytes) return false;
    if (r.address == 0 || r.address == INADDR_NONE) return false;
    if (!accept_virtual) {
        if (r.is_virtual) return false;
        if (r.description.find("Virtual") != std::string::npos ||
            r.description.find(" TV/Video") != std::string::npos)
            return false;
    }
    return true;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// Default-route gateways by interface name, falling back to any gateway the interface routes to.
std::map<std::string, uint32_t> ReadGateways() {
    std::map<std::string, uint32_t> defaults, any;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, dest, gw;
        if (!(fields >> name >> dest >> gw)) continue;
        // The kernel prints the network-order words as host integers: parsed back, they are
        // network order again.
        uint32_t d = static_cast<uint32_t>(strtoul(dest.c_str(), nullptr, 16));
        uint32_t g = static_cast<uint32_t>(strtoul(gw.c_str(), nullptr, 16));
        // A zero gateway marks a directly attached network, which has no router to report.
        if (g == 0) continue;
        // Destination 0 is the default route; the first one listed for an interface is kept.
        if (d == 0 && !defaults.count(name)) defaults[name] = g;
        if (!any.count(name)) any[name] = g;
    }
    // emplace leaves existing keys alone, so this only fills in interfaces without a default
    // route.
    for (auto& [name, g] : any) defaults.emplace(name, g);
    return defaults;
}

uint32_t OperStatus(const std::string& state) {
    if (state == "up") return 5;
    if (state == "unknown") return 4;  // point-to-point links often report no state
    if (state == "dormant") return 3;
    // An unreadable state file gives an empty string and lands here too, below the 4 that Usable
    // asks for.
    return 2;
}

}  // namespace

uint32_t ChooseInterface(const std::vector<InterfaceRow>& rows, bool accept_virtual, int* dialup,
                         uint32_t* gateway) {
    const InterfaceRow* first = nullptr;
    for (const auto& r : rows) {
        if (!Usable(r, accept_virtual)) continue;
        // A PPP link ends the search at once, even when an Ethernet row came earlier: with usable
        // rows Ethernet 2 and PPP 5, row 5 is returned.
        if (r.type == kIfTypePpp) {
            if (dialup) *dialup = 1;
            if (gateway) *gateway = r.gateway;
            return r.address;
        }
        if (!first) first = &r;
    }
    if (dialup) *dialup = 0;
    // With no candidate *gateway keeps the caller's value, while *dialup has already been set to
    // 0.
    if (!first) return 0;
    if (gateway) *gateway = first->gateway;
    return first->address;
}

std::vector<InterfaceRow> ReadInterfaceRows() {
    std::vector<InterfaceRow> rows;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return rows;
    std::map<std::string, uint32_t> first_address;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs also lists interfaces without an address, with a null ifa_addr, and one entry
        // per address family.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        // emplace ignores later addresses of the same name, so the first one listed stays.
        first_address.emplace(a->ifa_name,
                              reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    auto gateways = ReadGateways();

    if (struct if_nameindex* names = if_nameindex()) {
        // The array ends with an entry whose index is 0 and whose name is null.
        for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
            std::string name = n->if_name;
            std::string sys = "/sys/class/net/" + name;
            InterfaceRow r;
            r.index = n->if_index;
            r.description = name;
            int arp = atoi(ReadSmallFile(sys + "/type").c_str());
            r.type = arp == ARPHRD_ETHER ? kIfTypeEthernet : arp == ARPHRD_PPP ? kIfTypePpp : 0;
            r.oper_status = OperStatus(ReadSmallFile(sys + "/operstate"));
            r.rx_bytes = strtoull(ReadSmallFile(sys + "/statistics/rx_bytes").c_str(), nullptr, 10);
            char real[PATH_MAX];
            // Entries in /sys/class/net are links; only the resolved path shows whether the device
            // lies under the virtual tree. If it cannot be resolved, the row counts as not
            // virtual.
            if (realpath(sys.c_str(), real))
                r.is_virtual = std::string(real).find("/devices/virtual/") != std::string::npos;
            if (auto it = first_address.find(name); it != first_address.end()) r.address = it->second;
            if (auto it = gateways.find(name); it != gateways.end()) r.gateway = it->second;
            rows.push_back(r);
        }
        if_freenameindex(names);
    }
    std::sort(rows.begin(), rows.end(),
              [](const InterfaceRow& a, const InterfaceRow& b) { return a.index < b.index; });
    return rows;
}

uint32_t PickLocalInterface(int* dialup, uint32_t* gateway, bool accept_virtual) {
    return ChooseInterface(ReadInterfaceRows(), accept_virtual, dialup, gateway);
}
