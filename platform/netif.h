// Choice of the network interface whose address and gateway the room server is told at login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interface types as the login message reports them.
inline constexpr uint32_t kIfTypeEthernet = 6;  // wired and wireless
inline constexpr uint32_t kIfTypePpp = 23;

struct InterfaceRow {
    uint32_t index = 0;
    uint32_t oper_status = 0;  // 5 operational, 4 or above counts as up
    uint32_t type = 0;         // kIfTypeEthernet, kIfTypePpp, or anything else (not a candidate)
    uint64_t rx_bytes = 0;
    std::string description;
    bool is_virtual = false;    // a software device (bridges, veth, tunnels of hypervisors)
    uint32_t address = 0;       // first IPv4 address, network order; 0 when none
    uint32_t gateway = 0;       // network order; 0 when none
};

// The choice over rows in index order: the first usable PPP link wins, else the first usable
// interface; 0 when none qualifies. `dialup` and `gateway` may be null.
uint32_t ChooseInterface(const std::vector<InterfaceRow>& rows, bool accept_virtual,
                         int* dialup, uint32_t* gateway);

// The system's interfaces (getifaddrs, /sys/class/net, /proc/net/route), sorted by index.
std::vector<InterfaceRow> ReadInterfaceRows();

uint32_t PickLocalInterface(int* dialup, uint32_t* gateway, bool accept_virtual);
