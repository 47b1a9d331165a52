// Peer contact: the room server's address reports, and making contact with a member directly
// or through the room server's UDP endpoint. The UDP side of the exchange is in
// peer_handlers.cpp.
#include "common/bytes.h"
#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

constexpr uint32_t kAddressInfoMin = 18;
constexpr uint32_t kAddressRegisterSize = 12;
// Until the endpoint confirms the registration it goes out again this often, this many times
// in all: a restarted server may have missed it, and nothing else would ever send it again.
constexpr uint32_t kRegisterRepeatMs = 2000;
constexpr int kRegisterMaxSends = 10;
constexpr uint32_t kAddressConfirmed = 1;  // the member's public address, contact it
constexpr uint32_t kAddressKnown = 3;      // the public address only

constexpr uint32_t kGreetingSize = 8;  // Hello, HelloAck: {own user id, own room id}
constexpr uint32_t kPunchRequestSize = 18;
// The opening datagrams are unreliable; a few in a row make it likely one gets through.
constexpr int kNatOpenings = 3;

}  // namespace

void RelayService::OnAddressInfo(const uint8_t* body, uint32_t length) {
    if (length < kAddressInfoMin) return;
    ByteReader in(body, length);
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    uint32_t kind = in.U32();
    uint32_t address = in.Raw32();
    uint16_t port = in.U16();
    if (!in.ok() || (kind != kAddressConfirmed && kind != kAddressKnown)) return;
    if (user_id == own_user_id_ && room_id == own_room_id_) {
        own_public_address_ = address;  // the port is the server's business
        EndRegistration(false);
        return;
    }
    MemberRecord after;
    if (!users_.set_public_address(MemberKey{user_id, room_id}, address, port, &after)) return;
    if (kind == kAddressConfirmed) ConnectMember(after);
}

uint32_t RelayService::NowMs() const {
    return config_.clock ? config_.clock() : NowMillis();
}

void RelayService::RegisterWithEndpoint(uint16_t udp_port) {
    std::lock_guard<std::mutex> guard(register_lock_);
    // A connection left from before a reconnection may be one the endpoint no longer knows.
    const uint16_t old_port = server_udp_port_.exchange(udp_port);
    if (old_port != 0 && old_port != udp_port) peers_.CloseConn(server_address_, old_port);
    register_port_ = udp_port;
    register_sends_ = 0;
    register_pending_ = true;
    SendRegistrationLocked();
}

void RelayService::SendRegistrationLocked() {
    // Each send starts on a fresh connection: an unanswered one may be dead at the far end.
    peers_.CloseConn(server_address_, register_port_);
    uint8_t reg[kAddressRegisterSize];
    ByteWriter w(reg, sizeof reg);
    w.U32(own_user_id_);
    w.U32(own_room_id_);
    w.U32(0);
    peers_.SendToPeer(server_address_, register_port_, peer::kAddressRegister, reg, sizeof reg);
    ++register_sends_;
    register_sent_ms_ = NowMs();
}

void RelayService::EndRegistration(bool close_connection) {
    std::lock_guard<std::mutex> guard(register_lock_);
    register_pending_ = false;
    const uint16_t port = server_udp_port_;
    if (close_connection && port != 0) peers_.CloseConn(server_address_, port);
}

void RelayService::OnTick() {
    std::lock_guard<std::mutex> guard(register_lock_);
    if (!register_pending_) return;
    if (register_sends_ >= kRegisterMaxSends) {
        DebugLog("the room server's UDP endpoint never confirmed the registration\n");
        register_pending_ = false;
        return;
    }
    if (NowMs() - register_sent_ms_ >= kRegisterRepeatMs) SendRegistrationLocked();
}

void RelayService::ConnectMember(const MemberRecord& r) {
    if (BehindSameNat(r, own_public_address_)) {
        SendGreeting(peer::kHello, r.private_address, r.private_port);
        return;
    }
    if (r.public_address == r.private_address) {  // no NAT in front of it
        SendGreeting(peer::kHello, r.public_address, r.public_port);
        return;
    }
    for (int i = 0; i < kNatOpenings; ++i) peers_.OpenNat(r.public_address, r.public_port);

    const uint16_t udp_port = server_udp_port_;
    if (udp_port == 0) {
        // No room information yet, so no endpoint to ask; the next report tries again.
        DebugLog("PunchRequest for %u not sent: room server UDP port unknown\n", r.user_id);
        return;
    }
    uint8_t body[kPunchRequestSize];
    ByteWriter w(body, sizeof body);
    w.U32(own_user_id_);
    w.U32(own_room_id_);
    w.Raw32(r.gateway);
    w.Raw32(r.public_address);
    w.U16(r.public_port);
    peers_.SendToPeer(server_address_, udp_port, peer::kPunchRequest, body, sizeof body);
}

void RelayService::SendGreeting(uint16_t type, uint32_t address, uint16_t port) {
    uint8_t body[kGreetingSize];
    ByteWriter w(body, sizeof body);
    w.U32(own_user_id_);
    w.U32(own_room_id_);
    peers_.SendToPeer(address, port, type, body, sizeof body);
}
