/*
 * Checks how one local address is chosen from a table of network interfaces, and how that table is
 * read from the running machine. The helpers build rows that qualify as they stand, and the cases
 * then alter single properties or the order to see what the choice does. ChooseInterface takes its
 * rows as an argument, so the table-driven test needs no real devices, while the last test reads
 * those of the host.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// The result stays in network byte order, as inet_pton stores it, so it is compared with row
// values without conversion.
uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Status 5 and 5000 received bytes let the row qualify; a null gw becomes gateway 0.
InterfaceRow Eth(uint32_t index, const char* addr, const char* gw = "10.0.0.1") {
    InterfaceRow r;
    r.index = index;
    r.oper_status = 5;
    r.type = kIfTypeEthernet;
    r.rx_bytes = 5000;
    r.description = "eth" + std::to_string(index);
    r.address = Ip(addr);
    r.gateway = gw ? Ip(gw) : 0;
    return r;
}

InterfaceRow Ppp(uint32_t index, const char* addr) {
    InterfaceRow r = Eth(index, addr, "100.64.0.1");
    r.type = kIfTypePpp;
    // PPP rows are accepted with status 4, where the Ethernet rows carry 5.
    r.oper_status = 4;
    return r;
}

struct Row {
    const char* name;
    std::vector<InterfaceRow> rows;
    bool accept_virtual;
    const char* address;  // nullptr: none chosen
    int dialup;
    const char* gateway;
};

TEST(PickLocalInterface, Choice) {
    auto virt = Eth(1, "192.168.56.1");
    virt.description = "Host-Only Virtual Ethernet";
    auto tv = Eth(2, "10.9.9.9");
    tv.description = "Capture TV/Video Adapter";
    auto soft = Eth(3, "172.17.0.1");
    soft.is_virtual = true;
    auto quiet = Eth(1, "10.0.0.5");
    // The limit is exclusive: exactly 1024 is still refused.
    quiet.rx_bytes = 1024;
    auto down = Eth(1, "10.0.0.6");
    down.oper_status = 2;
    auto noaddr = Eth(1, "0.0.0.0");
    auto lo = Eth(1, "127.0.0.1");
    lo.type = 24;
    std::vector<InterfaceRow> many;
    // Eleven unusable rows put the only good one twelfth, so a search that stopped after ten would
    // find nothing.
    for (uint32_t i = 1; i <= 11; ++i) {
        auto r = Eth(i, "10.1.0.1");
        r.rx_bytes = 10;  // none of the first eleven qualifies
        many.push_back(r);
    }
    many.push_back(Ppp(12, "100.64.3.3"));

    const Row rows[] = {
        {"ppp wins over earlier ethernet", {Eth(1, "10.0.0.2"), Ppp(2, "100.64.1.2")}, false,
         "100.64.1.2", 1, "100.64.0.1"},
        {"first ethernet by index", {Eth(1, "10.0.0.2"), Eth(2, "10.0.0.3")}, false, "10.0.0.2", 0,
         "10.0.0.1"},
        {"virtual descriptions skipped", {virt, tv, Eth(4, "10.0.0.4")}, false, "10.0.0.4", 0,
         "10.0.0.1"},
        {"software device skipped", {soft, Eth(4, "10.0.0.4")}, false, "10.0.0.4", 0, "10.0.0.1"},
        {"software device accepted by setting", {soft, Eth(4, "10.0.0.4")}, true, "172.17.0.1", 0,
         "10.0.0.1"},
        {"1024 received bytes is too few", {quiet}, false, nullptr, 0, nullptr},
        {"down interface", {down}, false, nullptr, 0, nullptr},
        {"no address yet", {noaddr}, false, nullptr, 0, nullptr},
        {"loopback is no candidate", {lo}, false, nullptr, 0, nullptr},
        {"missing gateway", {Eth(1, "10.0.0.7", nullptr)}, false, "10.0.0.7", 0, "0.0.0.0"},
        {"more than ten candidates", many, false, "100.64.3.3", 1, "100.64.0.1"},
        {"nothing at all", {}, false, nullptr, 0, nullptr},
    };
    for (const auto& r : rows) {
        // Both outputs start with values no case expects as a result. With no choice, dialup must
        // still become 0 while gateway keeps 0xDEADBEEF.
        int dialup = 7;
        uint32_t gateway = 0xDEADBEEF;
        uint32_t got = ChooseInterface(r.rows, r.accept_virtual, &dialup, &gateway);
        EXPECT_EQ(got, r.address ? Ip(r.address) : 0u) << r.name;
        EXPECT_EQ(dialup, r.dialup) << r.name;
        EXPECT_EQ(gateway, r.gateway ? Ip(r.gateway) : 0xDEADBEEF) << r.name;
    }
    // Callers may pass null for outputs they don't need.
    EXPECT_EQ(ChooseInterface({Eth(1, "10.0.0.2")}, false, nullptr, nullptr), Ip("10.0.0.2"));
}

TEST(PickLocalInterface, ReadsThisMachine) {
    auto rows = ReadInterfaceRows();
    ASSERT_FALSE(rows.empty());  // at least the loopback device
    // Strictly ascending, which also rules out two rows sharing an index.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].index, rows[i].index);
    bool lo = false;
    for (auto& r : rows)
        if (r.description == "lo") lo = r.type == 0 && r.address == Ip("127.0.0.1");
    EXPECT_TRUE(lo);
}

}  // namespace
