// Peer contact against a recording peer link and a real member table: which datagrams each
// address report and UDP message makes the service send, what it learns about the member, and
// whether it counts the member as having answered, including senders that only name a member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "support/fakes.h"
#include "support/service_access.h"
#include "tests/support/bytebuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These ids, addresses and ports are written into the service by the Service constructor below and
// again into the expected datagrams, so both sides of a comparison move together when one changes.
// The public addresses come from the ranges reserved for documentation, so none of them can name a
// real host.
constexpr uint32_t kOwnUser = 1001;
constexpr uint32_t kOwnRoom = 77;
// Has to equal the UDP port in the configuration, because OwnProbeReply puts it into the body
// expected from the service. If the two drift apart, the row with a ProbeRequest from the room
// server fails while the Hello rows still pass.
constexpr uint16_t kOwnUdpPort = 5288;  // RelayFixture::Config
constexpr uint16_t kServerUdpPort = 9000;
constexpr const char* kServer = "192.0.2.10";  // RelayFixture::Config
constexpr const char* kOwnPrivate = "10.0.0.5";
constexpr const char* kOwnPublic = "198.51.100.1";
// No Peer below has this address as its public or private one. A datagram from here is therefore
// tied to a member by nothing but the user id in its body.
constexpr const char* kStranger = "192.0.2.66";

constexpr uint32_t kAlice = 2001;  // behind another NAT
constexpr uint32_t kBob = 2002;    // behind the own NAT
constexpr uint32_t kCarol = 2003;  // no NAT: public address is its own
// This id is never added to a table. It stands for a sender or target the service cannot look up.
constexpr uint32_t kNobody = 2999;

// Little-endian body builder.
using testsupport::B;

// Takes the vector by value, so the caller's body stays whole. The result is one byte shorter than
// a complete body, the closest length a parser has to reject. The input must not be empty, since
// pop_back on an empty vector is undefined.
Bytes Truncated(Bytes b) {
    b.pop_back();
    return b;
}

// ---- bodies

Bytes Ids(uint32_t user, uint32_t room = kOwnRoom) {
    // Eight bytes, user first: user 1001 in room 77 becomes E9 03 00 00 4D 00 00 00. Hello and
    // HelloAck consist of just this pair, and several other bodies begin with it.
    return B().u32(user).u32(room);
}
Bytes OwnIds() {
    return Ids(kOwnUser);
}
Bytes ProbeRequest(const char* ip, uint16_t port) {
    // The leading number is an arbitrary marker. The service is expected to send it back
    // unchanged, because the ProbeReport row compares the whole request body after the own ids.
    return B().u32(0xC0FFEE).ip(ip).u16(port);
}
Bytes ProbeReplyFrom(uint32_t user) {
    return B().bytes(Ids(user)).ip("172.16.9.9").u16(1234);  // the inner address is not used
}
// Same layout as ProbeReplyFrom, but filled with what the service has to say about itself: its
// ids, its private address and its configured UDP port.
Bytes OwnProbeReply() {
    return B().bytes(OwnIds()).ip(kOwnPrivate).u16(kOwnUdpPort);
}
Bytes HelloRequest(uint32_t user, const char* ip, uint16_t port) {
    return B().u32(user).ip(ip).u16(port);
}
// data_length is what the head claims and data_present is how many bytes really follow, so the two
// can disagree. Frame(kAlice, 7, 6) claims one byte more than it carries, while Frame(kAlice, 0,
// 0) is the bare 20-byte head of five numbers, and cutting one byte from that gives a body too
// short for the head.
Bytes Frame(uint32_t user, uint32_t data_length, uint32_t data_present) {
    B b;
    b.bytes(Ids(user)).u32(data_length).u32(320 * 240 * 3).u32(1);
    // Counting bytes 0, 1, 2 and so on make a shifted or reordered picture visible in the
    // comparison, which a constant fill would hide.
    for (uint32_t i = 0; i < data_present; ++i) b.v.push_back(uint8_t(i));
    return b;
}
// The well-formed case: six bytes claimed and six present.
Bytes Frame(uint32_t user) {
    return Frame(user, 6, 6);
}

// ---- what the peer link saw, one line per call, in call order

std::string Endpoint(uint32_t ip, uint16_t port) {
    // Prints the bytes in memory order, which gives the usual dotted form for an address held in
    // network byte order. The port is printed as a plain number, so it has to arrive in host
    // order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + ":" + std::to_string(port);
}
// Builds the line that OrderedPeerLink::SendToPeer records for the same call. The two formats must
// be changed together, or each expected send stops matching. The body is included in full as hex,
// so a wrong byte fails the test as surely as a wrong endpoint.
std::string Send(uint16_t type, const char* ip, uint16_t port, const Bytes& body) {
    return std::to_string(type) + " " + Endpoint(Ip(ip), port) + " " +
           HexString(body.data(), body.size());
}
std::string Open(const char* ip, uint16_t port) {
    return "open " + Endpoint(Ip(ip), port);
}
std::string Close(const char* ip, uint16_t port) {
    return "close " + Endpoint(Ip(ip), port);
}
using Events = std::vector<std::string>;

// Puts sends, NAT openings and closings into one list instead of one list per kind. That is what
// lets a test require the openings to come before the PunchRequest, and lets an empty expected
// list rule out all three kinds of call at once.
class OrderedPeerLink : public FakePeerLink {
public:
    bool SendToPeer(uint32_t ip, uint16_t port, uint16_t type, const uint8_t* body,
                    uint32_t length) override {
        events.push_back(std::to_string(type) + " " + Endpoint(ip, port) + " " +
                         HexString(body, length));
        // Each send reports success, so these tests do not cover what the service does when a send
        // fails.
        return true;
    }
    int OpenNat(uint32_t ip, uint16_t port) override {
        events.push_back("open " + Endpoint(ip, port));
        return 0;
    }
    void CloseConn(uint32_t ip, uint16_t port) override {
        events.push_back("close " + Endpoint(ip, port));
    }
    Events events;
};

// A member as the table holds it before the message arrives.
struct Peer {
    uint32_t user;
    const char* pub;
    uint16_t pub_port;
    const char* priv;
    uint16_t priv_port = 5288;
    const char* gateway = "0.0.0.0";
    uint16_t alt_pub_port = 0;
    const char* alt_priv = "0.0.0.0";
    uint16_t alt_priv_port = 0;
};

// Her public address differs from the own one and from her private one, which makes her the far
// member: reachable through her NAT, at a port that may turn out not to be the reported 5288.
const Peer kAlicePeer{kAlice, "203.0.113.7", 5288, "192.168.1.20", 5288, "192.168.1.1"};
const Peer kBobPeer{kBob, kOwnPublic, 6100, "10.0.0.6", 5288, "10.0.0.1"};
// Private and public address are equal, so no NAT has to be opened before a Hello can reach her.
const Peer kCarolPeer{kCarol, "203.0.113.50", 5288, "203.0.113.50", 5288, "203.0.113.1"};

// Works on a copy and returns it, so the shared constants stay as they are and calls can be nested
// to set both alternates.
Peer WithAltPublic(Peer p, uint16_t port) {
    p.alt_pub_port = port;
    return p;
}
Peer WithAltPrivate(Peer p, const char* ip, uint16_t port) {
    p.alt_priv = ip;
    p.alt_priv_port = port;
    return p;
}

MemberRecord RecordOf(const Peer& p) {
    // Value-initialised so that local_flags starts from its default. The rows that expect no
    // answered mark depend on that bit being clear before the message arrives.
    MemberRecord r{};
    r.user_id = p.user;
    // Members are put into the own room, whatever the test. A body naming kOwnRoom + 1 therefore
    // finds no record even when the user id is known.
    r.room_id = kOwnRoom;
    r.public_address = Ip(p.pub);
    r.public_port = p.pub_port;
    r.alt_public_port = p.alt_pub_port;
    r.gateway = Ip(p.gateway);
    r.private_address = Ip(p.priv);
    r.private_port = p.priv_port;
    r.alt_private_address = Ip(p.alt_priv);
    r.alt_private_port = p.alt_priv_port;
    r.rights = 4;
    r.SetName("peer");
    return r;
}

struct Service {
    Service(const char* own_public = kOwnPublic)
        : service(RelayFixture::Config(), users, local, server, peers, nullptr) {
        RelayServiceTestAccess::SetLogin(service, kOwnUser, kOwnRoom);
        RelayServiceTestAccess::SetPrivateAddress(service, Ip(kOwnPrivate));
        RelayServiceTestAccess::SetServerUdpPort(service, kServerUdpPort);
        RelayServiceTestAccess::SetPublicAddress(service, Ip(own_public));
    }
    // A fatal assertion leaves only this function, and the calling test goes on with the member
    // missing from the table.
    void Add(const Peer& p) { ASSERT_TRUE(users.add_user(RecordOf(p))); }
    MemberRecord Record(uint32_t user) {
        MemberRecord r{};
        // Non-fatal, because a function that returns a value cannot use the ASSERT macros. When
        // the lookup fails, the failure is recorded and whatever the record then holds goes to the
        // caller.
        EXPECT_TRUE(users.find_user({user, kOwnRoom}, &r));
        return r;
    }
    void Udp(uint16_t type, const Bytes& body, const char* source, uint16_t source_port) {
        // Expects true for each datagram, including short ones, unknown types and those from
        // strangers. Ignoring a message must not be reported as a failure; a handler that returned
        // false for a bad body would break many rows here.
        EXPECT_TRUE(service.OnPeerPacket(Ip(source), source_port, type, body.data(),
                                         static_cast<uint32_t>(body.size())));
    }
    void Tcp(uint16_t type, const Bytes& body) {
        service.OnServerPacket(type, body.data(), static_cast<uint32_t>(body.size()));
    }

    // The links and the table are declared before the service because members are built in
    // declaration order and the service's constructor is given all of them. Destruction runs the
    // other way, so the service goes first.
    FakeLocalLink local;
    FakeServerLink server;
    OrderedPeerLink peers;
    UserTable users{50};
    RelayService service;
};

// ---- UDP messages: (own public address, member, message and its source) → (sends, learned
// fields, answered flag, video passed on)

struct Learned {
    // The defaults describe a member about whom nothing was learned and who has not answered, so a
    // row can write {} for no change. {40001} means a learned port without the answered mark,
    // which is how a ProbeReply differs from a Hello.
    uint16_t alt_pub_port = 0;
    const char* alt_priv = "0.0.0.0";
    uint16_t alt_priv_port = 0;
    bool answered = false;
};

struct UdpRow {
    const char* name;
    const char* own_public;
    // Without a member the table stays empty, and the test then skips the checks of the record.
    std::optional<Peer> member;
    uint16_t type;
    Bytes body;
    const char* source;
    uint16_t source_port;
    Events sends;
    Learned after;  // of the member, when there is one
    bool video_to_client = false;
};

// Each row is independent and states its complete starting point, so rows can be added or
// reordered freely. A new row for a message that must be ignored still needs the member's prior
// alternates repeated in its last fields, as the rows using alice40001 and bob_alt do.
std::vector<UdpRow> UdpRows() {
    // Members who already have an alternate when the message arrives. They show whether a message
    // replaces, keeps or uses what was learned earlier.
    const Peer alice40001 = WithAltPublic(kAlicePeer, 40001);
    const Peer bob_alt = WithAltPrivate(kBobPeer, "10.0.1.9", 7000);
    // The answer goes to wherever the Hello came from, not to an address from the table, and
    // carries the own ids. That is why a stranger gets an ack too, although nothing is learned
    // from it.
    auto ack = [](const char* ip, uint16_t port) {
        return Events{Send(proto::peer::kHelloAck, ip, port, OwnIds())};
    };
    return {
        // Hello: learn from the source, answer, mark answered.
        {"Hello from another NAT's mapped port",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Ids(kAlice),
         "203.0.113.7",
         40001,
         ack("203.0.113.7", 40001),
         {40001, "0.0.0.0", 0, true}},
        {"Hello from the reported port",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Ids(kAlice),
         "203.0.113.7",
         5288,
         ack("203.0.113.7", 5288),
         {0, "0.0.0.0", 0, true}},
        {"Hello from a new mapping replaces the learned port",
         kOwnPublic,
         alice40001,
         proto::peer::kHello,
         Ids(kAlice),
         "203.0.113.7",
         40002,
         ack("203.0.113.7", 40002),
         {40002, "0.0.0.0", 0, true}},
        {"Hello naming a far member from elsewhere teaches nothing",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Ids(kAlice),
         kStranger,
         40001,
         ack(kStranger, 40001),
         {}},
        {"Hello naming a far member from its private address teaches nothing",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Ids(kAlice),
         "192.168.1.20",
         5288,
         ack("192.168.1.20", 5288),
         {}},
        {"Hello from a member without NAT",
         kOwnPublic,
         kCarolPeer,
         proto::peer::kHello,
         Ids(kCarol),
         "203.0.113.50",
         5288,
         ack("203.0.113.50", 5288),
         {0, "0.0.0.0", 0, true}},
        {"Hello inside the own NAT from the private pair",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         "10.0.0.6",
         5288,
         ack("10.0.0.6", 5288),
         {0, "0.0.0.0", 0, true}},
        {"Hello inside the own NAT from another private pair",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         "10.0.1.9",
         7000,
         ack("10.0.1.9", 7000),
         {0, "10.0.1.9", 7000, true}},
        {"Hello inside the own NAT from a link-local address",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         "169.254.3.4",
         5288,
         ack("169.254.3.4", 5288),
         {0, "169.254.3.4", 5288, true}},
        {"Hello inside the own NAT from the private address, other port",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         "10.0.0.6",
         6000,
         ack("10.0.0.6", 6000),
         {0, "10.0.0.6", 6000, true}},
        {"Hello naming a near member from a public address teaches nothing",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         kStranger,
         7000,
         ack(kStranger, 7000),
         {}},
        {"Hello naming a near member from the shared public address teaches nothing",
         kOwnPublic,
         bob_alt,
         proto::peer::kHello,
         Ids(kBob),
         kOwnPublic,
         7001,
         ack(kOwnPublic, 7001),
         {0, "10.0.1.9", 7000, false}},
        {"Hello before the own public address is known: the near member looks far",
         "0.0.0.0",
         kBobPeer,
         proto::peer::kHello,
         Ids(kBob),
         "10.0.0.6",
         5288,
         ack("10.0.0.6", 5288),
         {}},
        {"Hello from someone not in the table is still answered",
         kOwnPublic,
         std::nullopt,
         proto::peer::kHello,
         Ids(kNobody),
         kStranger,
         4444,
         ack(kStranger, 4444),
         {}},
        {"Hello of another room's member is answered, nothing learned",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Ids(kAlice, kOwnRoom + 1),
         "203.0.113.7",
         40001,
         ack("203.0.113.7", 40001),
         {}},
        {"short Hello",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHello,
         Truncated(Ids(kAlice)),
         "203.0.113.7",
         40001,
         {},
         {}},

        // HelloAck: learns as Hello does, never answers.
        {"HelloAck from another NAT's mapped port",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloAck,
         Ids(kAlice),
         "203.0.113.7",
         40001,
         {},
         {40001, "0.0.0.0", 0, true}},
        {"HelloAck inside the own NAT from another private pair",
         kOwnPublic,
         kBobPeer,
         proto::peer::kHelloAck,
         Ids(kBob),
         "192.168.7.7",
         7000,
         {},
         {0, "192.168.7.7", 7000, true}},
        {"HelloAck naming a far member from elsewhere",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloAck,
         Ids(kAlice),
         kStranger,
         40001,
         {},
         {}},
        {"short HelloAck",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloAck,
         Truncated(Ids(kAlice)),
         "203.0.113.7",
         40001,
         {},
         {}},

        // ProbeReply: the source port of the member's public address; no answer, no mark.
        {"ProbeReply from another port of the public address",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kProbeReply,
         ProbeReplyFrom(kAlice),
         "203.0.113.7",
         40002,
         {},
         {40002}},
        {"ProbeReply from the reported port",
         kOwnPublic,
         alice40001,
         proto::peer::kProbeReply,
         ProbeReplyFrom(kAlice),
         "203.0.113.7",
         5288,
         {},
         {40001}},
        {"ProbeReply naming a member from elsewhere",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kProbeReply,
         ProbeReplyFrom(kAlice),
         kStranger,
         40002,
         {},
         {}},
        {"short ProbeReply",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kProbeReply,
         Truncated(ProbeReplyFrom(kAlice)),
         "203.0.113.7",
         40002,
         {},
         {}},

        // ProbeRequest: only the room server's; reply to the body's endpoint, report back.
        {"ProbeRequest from the room server",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kProbeRequest,
         ProbeRequest("203.0.113.7", 40003),
         kServer,
         kServerUdpPort,
         {Send(proto::peer::kProbeReply, "203.0.113.7", 40003, OwnProbeReply()),
          Send(proto::peer::kProbeReport, kServer, kServerUdpPort,
               B().bytes(OwnIds()).bytes(ProbeRequest("203.0.113.7", 40003)))},
         {}},
        // Another port of the room server's address is not its UDP endpoint: anyone behind
        // the same address could make this service send to a place of their choosing.
        {"ProbeRequest from another port of the room server",
         kOwnPublic,
         std::nullopt,
         proto::peer::kProbeRequest,
         ProbeRequest("203.0.113.7", 40003),
         kServer,
         9001,
         {},
         {}},
        {"ProbeRequest from anyone else",
         kOwnPublic,
         std::nullopt,
         proto::peer::kProbeRequest,
         ProbeRequest("203.0.113.99", 53),
         kStranger,
         kServerUdpPort,
         {},
         {}},
        {"ProbeRequest from a member",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kProbeRequest,
         ProbeRequest("203.0.113.99", 53),
         "203.0.113.7",
         5288,
         {},
         {}},
        {"short ProbeRequest",
         kOwnPublic,
         std::nullopt,
         proto::peer::kProbeRequest,
         Truncated(ProbeRequest("203.0.113.7", 40003)),
         kServer,
         kServerUdpPort,
         {},
         {}},

        // HelloRequest: only the room server's; Hello to the body's endpoint, or to the learned
        // port of the member's public address.
        {"HelloRequest from the room server",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloRequest,
         HelloRequest(kAlice, "203.0.113.7", 5288),
         kServer,
         kServerUdpPort,
         {Send(proto::peer::kHello, "203.0.113.7", 5288, OwnIds())},
         {}},
        {"HelloRequest for a member with a learned port",
         kOwnPublic,
         alice40001,
         proto::peer::kHelloRequest,
         HelloRequest(kAlice, "203.0.113.7", 5288),
         kServer,
         kServerUdpPort,
         {Send(proto::peer::kHello, "203.0.113.7", 40001, OwnIds())},
         {40001}},
        {"HelloRequest to another address keeps its port",
         kOwnPublic,
         alice40001,
         proto::peer::kHelloRequest,
         HelloRequest(kAlice, "192.168.1.20", 5288),
         kServer,
         kServerUdpPort,
         {Send(proto::peer::kHello, "192.168.1.20", 5288, OwnIds())},
         {40001}},
        {"HelloRequest for a member not in the table",
         kOwnPublic,
         std::nullopt,
         proto::peer::kHelloRequest,
         HelloRequest(kNobody, "203.0.113.8", 5300),
         kServer,
         kServerUdpPort,
         {Send(proto::peer::kHello, "203.0.113.8", 5300, OwnIds())},
         {}},
        {"HelloRequest from another port of the room server",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloRequest,
         HelloRequest(kAlice, "203.0.113.7", 5288),
         kServer,
         9001,
         {},
         {}},
        {"HelloRequest from anyone else",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloRequest,
         HelloRequest(kAlice, kStranger, 5288),
         kStranger,
         kServerUdpPort,
         {},
         {}},
        {"short HelloRequest",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kHelloRequest,
         Truncated(HelloRequest(kAlice, "203.0.113.7", 5288)),
         kServer,
         kServerUdpPort,
         {},
         {}},

        // PeerVideoFrame: only from an endpoint the member is known under.
        {"video from the public pair",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice),
         "203.0.113.7",
         5288,
         {},
         {},
         true},
        {"video from the learned public port",
         kOwnPublic,
         alice40001,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice),
         "203.0.113.7",
         40001,
         {},
         {40001},
         true},
        {"video from an unlearned port of the public address",
         kOwnPublic,
         alice40001,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice),
         "203.0.113.7",
         40009,
         {},
         {40001},
         false},
        {"video naming a member from elsewhere",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice),
         kStranger,
         5288,
         {},
         {},
         false},
        {"video from the private pair",
         kOwnPublic,
         kBobPeer,
         proto::peer::kPeerVideoFrame,
         Frame(kBob),
         "10.0.0.6",
         5288,
         {},
         {},
         true},
        {"video from the learned private pair",
         kOwnPublic,
         bob_alt,
         proto::peer::kPeerVideoFrame,
         Frame(kBob),
         "10.0.1.9",
         7000,
         {},
         {0, "10.0.1.9", 7000},
         true},
        {"video of someone not in the table",
         kOwnPublic,
         std::nullopt,
         proto::peer::kPeerVideoFrame,
         Frame(kNobody),
         kStranger,
         5288,
         {},
         {},
         false},
        {"video shorter than its head",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPeerVideoFrame,
         Truncated(Frame(kAlice, 0, 0)),
         "203.0.113.7",
         5288,
         {},
         {},
         false},
        {"video whose length runs past the body",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice, 7, 6),
         "203.0.113.7",
         5288,
         {},
         {},
         false},
        {"video with an empty picture",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPeerVideoFrame,
         Frame(kAlice, 0, 0),
         "203.0.113.7",
         5288,
         {},
         {},
         true},

        // Everything else over UDP is ignored.
        {"an unknown type",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kAddressRegister,
         Ids(kAlice),
         "203.0.113.7",
         40001,
         {},
         {}},
        {"a PunchRequest arriving here",
         kOwnPublic,
         kAlicePeer,
         proto::peer::kPunchRequest,
         B().bytes(Ids(kAlice)).ip("0.0.0.0").ip(kStranger).u16(1),
         kServer,
         kServerUdpPort,
         {},
         {}},
    };
}

TEST(PeerContact, UdpMessagesByMemberAndSource) {
    for (const UdpRow& row : UdpRows()) {
        SCOPED_TRACE(row.name);
        // A fresh service and table for each row, so nothing learned in one row can leak into the
        // next.
        Service s(row.own_public);
        if (row.member) s.Add(*row.member);
        s.Udp(row.type, row.body, row.source, row.source_port);

        // Compares the complete list in order, so an unexpected extra send, opening or closing
        // fails the row as well as a missing one.
        EXPECT_EQ(s.peers.events, row.sends);
        std::vector<SentMessage> to_client = s.local.Take();
        if (row.video_to_client) {
            // Fatal, because the lines after it index the first element. A failure here also ends
            // the test, so the remaining rows are not run.
            ASSERT_EQ(to_client.size(), 1u);
            EXPECT_EQ(to_client[0].type, proto::local_out::kVideoFrame);
            EXPECT_EQ(to_client[0].body, row.body);  // whole, as received
        } else {
            EXPECT_TRUE(to_client.empty());
        }
        // There is no record to look at, and asking for one would fail inside Record.
        if (!row.member) continue;
        // Rebuilt from the row rather than read from the table before the message, so it also
        // catches a table that altered the pairs when the member was added.
        const MemberRecord before = RecordOf(*row.member);
        const MemberRecord r = s.Record(row.member->user);
        EXPECT_EQ(r.alt_public_port, row.after.alt_pub_port);
        EXPECT_EQ(r.alt_private_address, Ip(row.after.alt_priv));
        EXPECT_EQ(r.alt_private_port, row.after.alt_priv_port);
        // Looks at the one bit and leaves the other local flags free to change.
        EXPECT_EQ((r.local_flags & kMemberAnswered) != 0, row.after.answered);
        // Only the learned fields and the answered mark ever change.
        EXPECT_EQ(r.public_address, before.public_address);
        EXPECT_EQ(r.public_port, before.public_port);
        EXPECT_EQ(r.private_address, before.private_address);
        EXPECT_EQ(r.private_port, before.private_port);
    }
}

// ---- contact: AddressInfo (and AddPeerReply) → Hello directly, or NAT openings and a
// PunchRequest through the room server's UDP endpoint

Bytes AddressInfo(uint32_t user, uint32_t kind, const char* ip, uint16_t port) {
    // The room is fixed to the own one. kind decides what the service does with the address: 1
    // stores it and makes contact, 3 stores it only, and 2 is ignored.
    return B().u32(user).u32(kOwnRoom).u32(kind).ip(ip).u16(port);
}

struct ContactRow {
    const char* name;
    std::optional<Peer> member;
    Bytes address_info;
    Events events;
    // Defaults to the unchanged own address, so rows about other members also prove that a report
    // on them does not overwrite it.
    const char* own_public_after = kOwnPublic;
};

std::vector<ContactRow> ContactRows() {
    const Bytes punch = B().bytes(OwnIds()).ip("192.168.1.1").ip("203.0.113.8").u16(40100);
    return {
        {"behind the same NAT: Hello to the private pair, no punching",
         kBobPeer,
         AddressInfo(kBob, 1, kOwnPublic, 6100),
         {Send(proto::peer::kHello, "10.0.0.6", 5288, OwnIds())}},
        {"a member without NAT: Hello to the public pair, no opening",
         kCarolPeer,
         AddressInfo(kCarol, 1, "203.0.113.50", 5288),
         {Send(proto::peer::kHello, "203.0.113.50", 5288, OwnIds())}},
        {"behind another NAT: three openings, then one PunchRequest",
         kAlicePeer,
         AddressInfo(kAlice, 1, "203.0.113.8", 40100),
         {Open("203.0.113.8", 40100), Open("203.0.113.8", 40100), Open("203.0.113.8", 40100),
          Send(proto::peer::kPunchRequest, kServer, kServerUdpPort, punch)}},
        {"a confirmed address that moves a member into the own NAT",
         kAlicePeer,
         AddressInfo(kAlice, 1, kOwnPublic, 6200),
         {Send(proto::peer::kHello, "192.168.1.20", 5288, OwnIds())}},
        {"kind 3 only records the address",
         kAlicePeer,
         AddressInfo(kAlice, 3, "203.0.113.8", 40100),
         {}},
        {"kind 2 is ignored", kAlicePeer, AddressInfo(kAlice, 2, "203.0.113.8", 40100), {}},
        {"a member not in the table",
         std::nullopt,
         AddressInfo(kAlice, 1, "203.0.113.8", 40100),
         {}},
        {"the own address, kind 1: kept, no contact",
         std::nullopt,
         AddressInfo(kOwnUser, 1, "198.51.100.77", 1),
         {},
         "198.51.100.77"},
        {"the own address, kind 3: kept, no contact",
         std::nullopt,
         AddressInfo(kOwnUser, 3, "198.51.100.78", 1),
         {},
         "198.51.100.78"},
        {"short AddressInfo",
         kAlicePeer,
         Truncated(AddressInfo(kAlice, 1, "203.0.113.8", 40100)),
         {}},
    };
}

TEST(PeerContact, ConnectMemberByAddresses) {
    for (const ContactRow& row : ContactRows()) {
        SCOPED_TRACE(row.name);
        Service s;
        if (row.member) s.Add(*row.member);
        s.Tcp(proto::server::kAddressInfo, row.address_info);
        EXPECT_EQ(s.peers.events, row.events);
        EXPECT_EQ(s.service.own_public_address(), Ip(row.own_public_after));
        // An address report is a matter between the service, the room server and the members, so
        // the local client must not hear of it.
        EXPECT_TRUE(s.local.Take().empty());
    }
}

TEST(PeerContact, AddressInfoSetsThePublicPairAndSendsFollowIt) {
    Service s;
    s.Add(kAlicePeer);
    // Kind 3, so the new pair has to be in effect for sending even though no contact was made.
    s.Tcp(proto::server::kAddressInfo, AddressInfo(kAlice, 3, "203.0.113.8", 40100));
    MemberAddress to;
    ASSERT_TRUE(s.users.send_address({kAlice, kOwnRoom}, Ip(kOwnPublic), to));
    // The outer parentheses are needed because the preprocessor would split the macro argument at
    // the comma inside the braces.
    EXPECT_EQ(to, (MemberAddress{Ip("203.0.113.8"), 40100}));
    EXPECT_TRUE(s.peers.events.empty());
}

TEST(PeerContact, AddPeerReplyMakesContactWithTheAddedMember) {
    Service s;
    // Alice is not added to the table here. She arrives in the reply itself, so the contact
    // expected below can happen only if the reply's record is taken in.
    const Bytes record = proto::ToBytes(RecordOf(kAlicePeer));
    // Checks the serialised length first, so a change in the record layout fails here instead of
    // showing up as a puzzling lack of contact.
    ASSERT_EQ(record.size(), proto::kMemberRecordSize);
    Bytes reply = B().u32(0);
    reply.insert(reply.end(), record.begin(), record.end());
    s.Tcp(proto::server::kAddPeerReply, reply);
    const Bytes punch = B().bytes(OwnIds()).ip("192.168.1.1").ip("203.0.113.7").u16(5288);
    EXPECT_EQ(s.peers.events, (Events{Open("203.0.113.7", 5288), Open("203.0.113.7", 5288),
                                      Open("203.0.113.7", 5288),
                                      Send(proto::peer::kPunchRequest, kServer, kServerUdpPort, punch)}));
}

TEST(PeerContact, NoPunchRequestBeforeTheRoomServerUdpPortIsKnown) {
    Service s;
    // Overrides the port the constructor set. Zero stands for a port not yet known.
    RelayServiceTestAccess::SetServerUdpPort(s.service, 0);
    s.Add(kAlicePeer);
    s.Tcp(proto::server::kAddressInfo, AddressInfo(kAlice, 1, "203.0.113.8", 40100));
    // The openings do not depend on the room server, so they still take place. Only the
    // PunchRequest, which would have no destination port, is left out.
    EXPECT_EQ(s.peers.events, (Events{Open("203.0.113.8", 40100), Open("203.0.113.8", 40100),
                                      Open("203.0.113.8", 40100)}));
}

// The whole exchange for a member behind another NAT, as the two sides of the room server's
// brokering would run it, ending with video at the port its packets come from.
TEST(PeerContact, ContactThroughTheRoomServerEndsWithVideoAtTheLearnedPort) {
    Service s;
    s.Add(kAlicePeer);
    // Runs the first contact for its effect on state. The openings and the PunchRequest are
    // compared in the tests above, so they are cleared before the part of interest.
    s.Tcp(proto::server::kAddressInfo, AddressInfo(kAlice, 1, "203.0.113.7", 5288));
    s.peers.events.clear();

    // Must come before the Hello. At this point no port has been learned, so the own Hello goes to
    // 5288 as the request says; after the next line it would go to 40001 instead.
    s.Udp(proto::peer::kHelloRequest, HelloRequest(kAlice, "203.0.113.7", 5288), kServer, kServerUdpPort);
    // The first packet that shows the port her NAT really uses. It is learned from the source,
    // since the body holds only ids.
    s.Udp(proto::peer::kHello, Ids(kAlice), "203.0.113.7", 40001);
    s.Udp(proto::peer::kHelloAck, Ids(kAlice), "203.0.113.7", 40001);
    // Two events for three datagrams: the HelloAck produces none. If it were answered, two
    // services could keep acknowledging each other without end.
    EXPECT_EQ(s.peers.events, (Events{Send(proto::peer::kHello, "203.0.113.7", 5288, OwnIds()),
                                      Send(proto::peer::kHelloAck, "203.0.113.7", 40001, OwnIds())}));
    s.peers.events.clear();

    // Video goes to members who watch, so without this the list checked below would be empty.
    ASSERT_TRUE(s.users.add_watcher({kAlice, kOwnRoom}));
    // The client sends its frame with user id 0, and the expected datagram carries the own user id
    // in that place. The rest of the frame is passed on unchanged.
    const Bytes frame = Frame(0);
    s.service.OnLocalPacket(proto::local_in::kVideoFrame, frame.data(), uint32_t(frame.size()));
    // Sent to 40001, the port learned from the Hello, and not to the 5288 that the room server
    // reported.
    EXPECT_EQ(s.peers.events,
              (Events{Send(proto::peer::kPeerVideoFrame, "203.0.113.7", 40001, Frame(kOwnUser))}));
    EXPECT_NE(s.Record(kAlice).local_flags & kMemberAnswered, 0u);
}

// The fault this guards against: one forged 8-byte Hello used to redirect a member's video.
TEST(PeerContact, ForgedHelloDoesNotRedirectVideo) {
    // Runs for a far and a near member, because each has its own rule for accepting a source and
    // its own alternate that could be overwritten.
    for (const Peer& member : {kAlicePeer, kBobPeer}) {
        SCOPED_TRACE(member.user);
        Service s;
        s.Add(member);
        ASSERT_TRUE(s.users.add_watcher({member.user, kOwnRoom}));
        MemberAddress before;
        // Taken before the stranger's messages, so it is the address that the video must still go
        // to afterwards.
        ASSERT_TRUE(s.users.send_address({member.user, kOwnRoom}, Ip(kOwnPublic), before));

        // The two messages use different ports, so a wrong destination in the failure output tells
        // which of them was believed.
        s.Udp(proto::peer::kHello, Ids(member.user), kStranger, 31337);
        s.Udp(proto::peer::kProbeReply, ProbeReplyFrom(member.user), kStranger, 31338);
        // The Hello was answered with an ack to the stranger, which is expected. Clearing it
        // leaves only the video for the count that follows.
        s.peers.events.clear();
        const Bytes frame = Frame(0);
        s.service.OnLocalPacket(proto::local_in::kVideoFrame, frame.data(), uint32_t(frame.size()));
        ASSERT_EQ(s.peers.events.size(), 1u);
        // Spelled out instead of using Send, which takes the address as text, while the table
        // gives it as a number.
        EXPECT_EQ(s.peers.events[0], std::to_string(proto::peer::kPeerVideoFrame) + " " +
                                         Endpoint(before.address, before.port) + " " +
                                         HexString(Frame(kOwnUser).data(), Frame(kOwnUser).size()));
    }
}

// ---- leaving: the connections dropped follow the send rule, plus every learned alternate

struct LeaveRow {
    const char* name;
    Peer member;
    Events closes;
};

TEST(PeerContact, LeavingClosesTheSendRuleConnectionAndEveryAlternate) {
    // Same public address as before and only the gateway changed, so a close that treated a
    // different gateway as a different network would drop the public pair instead of the private
    // one.
    Peer bob_other_gateway = kBobPeer;
    bob_other_gateway.gateway = "10.9.0.1";
    const LeaveRow rows[] = {
        {"another NAT", kAlicePeer, {Close("203.0.113.7", 5288)}},
        {"another NAT with a learned port",
         WithAltPublic(kAlicePeer, 40001),
         {Close("203.0.113.7", 5288), Close("203.0.113.7", 40001)}},
        {"no NAT", kCarolPeer, {Close("203.0.113.50", 5288)}},
        {"the own NAT", kBobPeer, {Close("10.0.0.6", 5288)}},
        {"the own NAT with a learned private pair",
         WithAltPrivate(kBobPeer, "10.0.1.9", 7000),
         {Close("10.0.0.6", 5288), Close("10.0.1.9", 7000)}},
        // Contact and video do not look at the gateway; neither does closing.
        {"the own NAT behind another gateway", bob_other_gateway, {Close("10.0.0.6", 5288)}},
        // Learned while the own public address was another one.
        {"another NAT with alternates on both sides",
         WithAltPrivate(WithAltPublic(kAlicePeer, 40001), "192.168.1.30", 6000),
         {Close("203.0.113.7", 5288), Close("203.0.113.7", 40001), Close("192.168.1.30", 6000)}},
        {"a learned private address with the reported port",
         WithAltPrivate(kBobPeer, "10.0.1.9", 0),
         {Close("10.0.0.6", 5288), Close("10.0.1.9", 5288)}},
    };
    for (const LeaveRow& row : rows) {
        SCOPED_TRACE(row.name);
        Service s;
        s.Add(row.member);
        // Worked out from a record of the row by the shared send rule, not by asking the service,
        // so it does not matter that the member is gone by the time it is compared.
        const MemberAddress send = MemberSendAddress(RecordOf(row.member), Ip(kOwnPublic));
        s.service.OnUserLeft(row.member.user, kOwnRoom);
        // The exact list also catches a connection closed twice, for instance when the send
        // address is itself one of the alternates.
        EXPECT_EQ(s.peers.events, row.closes);
        // Whatever video went to is among the closed connections.
        EXPECT_NE(std::find(s.peers.events.begin(), s.peers.events.end(),
                            "close " + Endpoint(send.address, send.port)),
                  s.peers.events.end());
    }
}

TEST(PeerSource, PrivateAndLinkLocalRanges) {
    for (const char* ip : {"10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.255",
                           "192.168.0.1", "169.254.1.1"})
        EXPECT_TRUE(IsPrivateOrLinkLocal(Ip(ip))) << ip;
    for (const char* ip :
         {"9.255.255.255", "11.0.0.0", "172.15.255.255", "172.32.0.0", "192.167.255.255",
          "192.169.0.0", "169.253.0.1", "100.64.0.1", "8.8.8.8", "0.0.0.0"})
        EXPECT_FALSE(IsPrivateOrLinkLocal(Ip(ip))) << ip;
}

}  // namespace
