// The namespace lab itself: each router kind translates as the NAT tests assume, seen by
// plain UDP sockets on both sides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/netlab.h"

namespace {

using netlab::Host;
using netlab::InNamespace;
using netlab::Nat;
using netlab::NetLab;

// Inside hosts bind this known port, so a router that keeps the source port can be told from one
// that replaces it.
constexpr uint16_t kHostPort = 5288;

// A UDP socket made inside a namespace.
class Udp {
public:
    // Linux ties a socket to the network namespace its thread is in at creation. Only the
    // constructor therefore has to enter ns; later sends and receives use that namespace wherever
    // the caller is. If any step fails, fd_ is -1 and ok() is false.
    Udp(const std::string& ns, const std::string& address, uint16_t port) {
        InNamespace in(ns);
        if (!in.ok()) return;
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Udp() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void SetTtl(int ttl) { setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl); }
    void SendTo(const std::string& address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        char byte = 'x';
        sendto(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The source of the next datagram within the time; empty when none came.
    std::string Receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a poll error both give the empty string, so tests that expect silence
        // compare with "".
        if (poll(&p, 1, timeout_ms) != 1) return {};
        sockaddr_in from{};
        socklen_t length = sizeof from;
        char byte;
        if (recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) return {};
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // Port in host order after a colon, the form the tests compare whole or split at the
        // colon.
        return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    }

private:
    int fd_ = -1;
};

// One router kind with the three answers that set it apart. Symmetric says no to all of them, and
// full cone differs from port restricted only in the last.
struct Expect {
    Nat nat;
    bool same_mapping_per_destination;  // one public port whatever the destination
    bool keeps_port;                    // that port is the host's own
    bool strangers_get_through;         // a never-contacted sender reaches the host
};

TEST(NetLab, RoutersTranslateAsNamed) {
    if (std::string why = netlab::Unavailable(); !why.empty())
        GTEST_SKIP() << "network namespaces unavailable: " << why;

    for (const Expect& e :
         {Expect{Nat::kPortRestricted, true, true, false},
          Expect{Nat::kSymmetric, false, false, false}, Expect{Nat::kFullCone, true, true, true}}) {
        SCOPED_TRACE(netlab::NatName(e.nat));
        NetLab lab;
        const std::string router = lab.AddRouter(e.nat, kHostPort);
        const Host host = lab.AddHost(router);
        ASSERT_EQ(lab.error(), "");
        const std::string outside = lab.RouterAddress(router);

        Udp inside(host.ns, "0.0.0.0", kHostPort);
        // The three outside sockets share one address and differ only in port. A router that
        // filtered by address alone would let the stranger in, so this tells port filtering from
        // address filtering.
        Udp first(lab.public_ns(), NetLab::kServerAddress, 7001);
        Udp second(lab.public_ns(), NetLab::kServerAddress, 7002);
        Udp stranger(lab.public_ns(), NetLab::kServerAddress, 7003);
        ASSERT_TRUE(inside.ok() && first.ok() && second.ok() && stranger.ok());

        // Both datagrams leave the same inside socket, so any difference between the sources seen
        // outside comes from the router. Replies and strangers can be tried only after this, once
        // a mapping exists.
        inside.SendTo(NetLab::kServerAddress, 7001);
        inside.SendTo(NetLab::kServerAddress, 7002);
        const std::string seen_first = first.Receive(5000);
        const std::string seen_second = second.Receive(5000);
        ASSERT_FALSE(seen_first.empty());
        ASSERT_FALSE(seen_second.empty());
        EXPECT_EQ(seen_first.substr(0, seen_first.find(':')), outside);
        // Address and port are compared together. For the symmetric router the two must differ,
        // although only the destination port changed from 7001 to 7002.
        EXPECT_EQ(seen_first == seen_second, e.same_mapping_per_destination)
            << seen_first << " " << seen_second;
        EXPECT_EQ(seen_first == outside + ":" + std::to_string(kHostPort), e.keeps_port)
            << seen_first;

        // Replies from where the host sent always come back.
        first.SendTo(outside, uint16_t(std::stoi(seen_first.substr(seen_first.find(':') + 1))));
        // The host must see the server's own address and port as the source: on the way in, only
        // the destination is translated back.
        EXPECT_EQ(inside.Receive(5000), std::string(NetLab::kServerAddress) + ":7001");

        // Aims at the public port opened towards 7001, though the host never sent anything to
        // 7003.
        stranger.SendTo(outside, uint16_t(std::stoi(seen_first.substr(seen_first.find(':') + 1))));
        // An expected datagram ends the long wait as soon as it arrives. Expected silence always
        // uses up its whole wait, so that one is kept to 500 ms.
        EXPECT_EQ(!inside.Receive(e.strangers_get_through ? 5000 : 500).empty(),
                  e.strangers_get_through);
    }
}

TEST(NetLab, HostsBehindOneRouterReachEachOtherDirectly) {
    if (std::string why = netlab::Unavailable(); !why.empty())
        GTEST_SKIP() << "network namespaces unavailable: " << why;
    NetLab lab;
    const std::string router = lab.AddRouter(Nat::kPortRestricted);
    const Host a = lab.AddHost(router);
    const Host b = lab.AddHost(router);
    ASSERT_EQ(lab.error(), "");
    Udp ua(a.ns, "0.0.0.0", kHostPort);
    Udp ub(b.ns, "0.0.0.0", kHostPort);
    ua.SendTo(b.address, kHostPort);
    // The source is the sender's own address, not the router's, so nothing was translated on the
    // way between the two hosts.
    EXPECT_EQ(ub.Receive(5000), a.address + ":" + std::to_string(kHostPort));
}

// Opening datagrams leave with a TTL of 2: past the own router, dead before the far one.
// On Linux a far router that received one would answer it itself and take the port.
TEST(NetLab, AHopLiesBetweenAnyTwoRouters) {
    if (std::string why = netlab::Unavailable(); !why.empty())
        GTEST_SKIP() << "network namespaces unavailable: " << why;
    NetLab lab;
    const std::string near = lab.AddRouter(Nat::kPortRestricted);
    const std::string far = lab.AddRouter(Nat::kPortRestricted);
    const Host host = lab.AddHost(near);
    ASSERT_EQ(lab.error(), "");
    Udp sender(host.ns, "0.0.0.0", kHostPort);
    // This socket sits in the far router's own namespace, so it shows whether a datagram reached
    // the router itself, not a host behind it.
    Udp at_far_router(far, "0.0.0.0", kHostPort);
    ASSERT_TRUE(sender.ok() && at_far_router.ok());

    // Each forwarding hop lowers the TTL by one and drops the datagram at zero. The near router
    // turns 2 into 1, and the hop between the routers discards it.
    sender.SetTtl(2);
    sender.SendTo(lab.RouterAddress(far), kHostPort);
    EXPECT_EQ(at_far_router.Receive(500), "");
    // One more hop is enough to arrive. This also proves that the silence before came from the TTL
    // and not from a broken path or a deaf socket.
    sender.SetTtl(3);
    sender.SendTo(lab.RouterAddress(far), kHostPort);
    // The source is the near router's public address with the host's port unchanged, as expected
    // of a port-restricted router.
    EXPECT_EQ(at_far_router.Receive(5000),
              lab.RouterAddress(near) + ":" + std::to_string(kHostPort));
}

}  // namespace
