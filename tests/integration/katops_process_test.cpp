// The relay service as a process: binding, refusing busy ports, ending with its client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/links/progdir.h"

namespace {

// Gives each test a program folder with katops and settings naming two ports that were free a
// moment before. The tests look only at the local side and start no room server.
class KatopsProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir.AddProgram("katops");
        tcp = FreePort(SOCK_STREAM);
        udp = FreePort(SOCK_DGRAM);
        // One port is written after a space and the other after an equals sign, so the tests also
        // rely on katops reading both forms.
        dir.WriteFile("katops.txt", "katops_tcp_port " + std::to_string(tcp) +
                                        "\nkatops_udp_port=" + std::to_string(udp) +
                                        "\nmeridan_server 127.0.0.1\n");
    }
    TempProgramDir dir;
    uint16_t tcp = 0, udp = 0;
};

TEST_F(KatopsProcess, ServesOneLoopbackClientAndEndsWithIt) {
    ProcessHandle p = dir.Start("katops");
    ASSERT_TRUE(p.valid());
    int client = ConnectWhenListening(tcp, 10000);
    ASSERT_GE(client, 0) << "katops did not listen";
    // A second client is closed at once while the first one is served.
    int second = ConnectLoopback(tcp);
    // Connecting is expected to succeed, since the system completes the connection before the
    // program can turn it away; the refusal shows as a close afterwards.
    ASSERT_GE(second, 0);
    EXPECT_TRUE(PeerClosed(second, 5000));
    close(second);
    EXPECT_TRUE(p.Running());

    close(client);
    // Starts at -1 so that an exit code never filled in cannot pass for 0.
    int code = -1;
    EXPECT_TRUE(p.Wait(10000, &code)) << "katops did not end with its client";
    EXPECT_EQ(code, 0);
}

TEST_F(KatopsProcess, RefusesClientsFromOtherAddresses) {
    // Replaces the settings from SetUp. Listening on all addresses lets the connection through to
    // katops, so the refusal is its own decision.
    dir.WriteFile("katops.txt", "katops_tcp_address 0.0.0.0\nkatops_tcp_port " +
                                    std::to_string(tcp) + "\nkatops_udp_port " +
                                    std::to_string(udp) + "\n");
    ProcessHandle p = dir.Start("katops");
    int probe = ConnectWhenListening(tcp, 10000);
    ASSERT_GE(probe, 0);
    close(probe);  // ends this instance: it was a loopback client
    p.Wait(10000);

    ProcessHandle q = dir.Start("katops");
    int waited = -1;
    for (int i = 0; i < 500 && waited < 0; ++i) {
        waited = ConnectLoopback(tcp, "127.0.0.2");
        if (waited < 0) usleep(20000);
    }
    ASSERT_GE(waited, 0);
    EXPECT_TRUE(PeerClosed(waited, 5000)) << "a client from 127.0.0.2 was kept";
    close(waited);
    EXPECT_TRUE(q.Running());
    // An accepted client still being connected after half a second shows that the refused one did
    // not take the only place.
    int good = ConnectLoopback(tcp);
    ASSERT_GE(good, 0);
    EXPECT_FALSE(PeerClosed(good, 500));
    close(good);
    EXPECT_TRUE(q.Wait(10000));
}

TEST_F(KatopsProcess, BusyUdpPortEndsAtOnceWithZero) {
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp);
    // Bound on all addresses, so the port is taken whichever local address katops asks for.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ProcessHandle p = dir.Start("katops");
    int code = -1;
    EXPECT_TRUE(p.Wait(10000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_LT(ConnectLoopback(tcp), 0) << "the TCP port must not be tried";
    close(blocker);
}

TEST_F(KatopsProcess, BusyTcpPortEndsAtOnceWithZero) {
    // Only the TCP port is taken here; the UDP port stays free, so katops gets past that step and
    // fails on this one.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    ProcessHandle p = dir.Start("katops");
    int code = -1;
    EXPECT_TRUE(p.Wait(10000, &code));
    EXPECT_EQ(code, 0);
    close(blocker);
}

}  // namespace
