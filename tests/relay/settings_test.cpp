/*
 * Checks how settings text becomes the ports, counts and addresses the relay runs with. A
 * KeyValueFile is filled from literal text, or left empty by a failed load, and handed to the
 * reader functions, whose results are compared field by field. Addresses are expected in network
 * byte order and ports as plain numbers, so only the addresses go through htonl.
 */
#include "relay/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "common/kvfile.h"
#include "common/sysutil.h"

namespace {

TEST(RelaySettings, DefaultsWithoutFile) {
    KeyValueFile f(50);
    // The failed load is part of the test: the readers must still accept the object afterwards and
    // supply a default for each key.
    EXPECT_FALSE(f.Load("/nonexistent/katops.txt"));
    RelayNetworkSettings n = ReadNetworkSettings(f);
    EXPECT_EQ(n.tcp_address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(n.tcp_port, 5288);
    EXPECT_EQ(n.udp_address, htonl(INADDR_ANY));
    EXPECT_EQ(n.udp_port, 5288);
    EXPECT_EQ(n.local_http_port, 5289);
    EXPECT_EQ(n.max_client_count, 48);
    EXPECT_EQ(ReadUserHashSize(f), 50);
    RelayServerSettings s = ReadServerSettings(f);
    EXPECT_EQ(s.keeptime, 10000);
    EXPECT_EQ(s.keepcnt, 3);
    EXPECT_EQ(s.retrys, 12);
    EXPECT_EQ(s.server_port, 443);
    // Compared with a fresh lookup instead of a fixed address, because the answer depends on the
    // resolver of the machine running the test.
    EXPECT_EQ(s.server_address, ResolveHost(kDefaultRoomServer));
}

TEST(RelaySettings, RangeRules) {
    // Zero is judged by field. For the ports and the client count, 0 gives the default, while
    // keeptime, keepcnt and retrys keep 0 and fall back only when negative. The 16-bit cut turns
    // 70000 into 4464, which is not zero and therefore stands.
    const struct {
        const char* text;
        uint16_t tcp_port;
        uint16_t udp_port;
        int32_t keeptime;
        int32_t keepcnt;
        int32_t retrys;
        uint16_t server_port;
        int32_t clients;
    } rows[] = {
        {"", 5288, 5288, 10000, 3, 12, 443, 48},
        {"katops_tcp_port 0\nkatops_udp_port -4\nmeridan_port 0\nmax_client_count 0", 5288,
         5288, 10000, 3, 12, 443, 48},
        {"keeptime 0\nkeepcnt 0\nretrys 0", 5288, 5288, 0, 0, 0, 443, 48},
        {"keeptime -1\nkeepcnt -1\nretrys -7", 5288, 5288, 10000, 3, 12, 443, 48},
        {"katops_tcp_port 6000\nkatops_udp_port 6001\nmeridan_port 8443\nmax_client_count 5",
         6000, 6001, 10000, 3, 12, 8443, 5},
        // The port is taken as 16 bits; the first of repeated keys counts.
        {"katops_tcp_port 70000\nmeridan_port 9000\nmeridan_port 9001", 70000 & 0xFFFF, 5288,
         10000, 3, 12, 9000, 48},
        // A blank before '=' leaves '=' in the value: present and 0, so the default applies.
        {"katops_tcp_port = 80", 5288, 5288, 10000, 3, 12, 443, 48},
    };
    for (auto& r : rows) {
        // A new object per row keeps keys of an earlier row from reaching this one.
        KeyValueFile f(50);
        f.LoadText(r.text);
        RelayNetworkSettings n = ReadNetworkSettings(f);
        RelayServerSettings s = ReadServerSettings(f);
        EXPECT_EQ(n.tcp_port, r.tcp_port) << r.text;
        EXPECT_EQ(n.udp_port, r.udp_port) << r.text;
        EXPECT_EQ(n.max_client_count, r.clients) << r.text;
        EXPECT_EQ(s.keeptime, r.keeptime) << r.text;
        EXPECT_EQ(s.keepcnt, r.keepcnt) << r.text;
        EXPECT_EQ(s.retrys, r.retrys) << r.text;
        EXPECT_EQ(s.server_port, r.server_port) << r.text;
    }
}

TEST(RelaySettings, Addresses) {
    KeyValueFile f(50);
    // A malformed address yields INADDR_NONE, not the default that a missing key would give. The
    // .invalid domain is reserved, so that lookup is certain to fail.
    f.LoadText("katops_tcp_address not-an-ip\nkatops_udp_address 10.1.2.3\n"
               "meridan_server no-such-host.invalid\n");
    RelayNetworkSettings n = ReadNetworkSettings(f);
    EXPECT_EQ(n.tcp_address, INADDR_NONE);
    EXPECT_EQ(n.udp_address, htonl(0x0A010203));
    EXPECT_EQ(ReadServerSettings(f).server_address, INADDR_NONE);
    KeyValueFile g(50);
    g.LoadText("meridan_server 192.0.2.7\n");
    EXPECT_EQ(ReadServerSettings(g).server_address, htonl(0xC0000207));
}

}  // namespace
