// Peer contact: the room server's address reports, and making contact with a member directly
// or through the room server's UDP endpoint. The UDP side of the exchange is in
// peer_handlers.cpp.
#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

// Until the endpoint confirms the registration it goes out again this often, this many times
// in all: a restarted server may have missed it, and nothing else would ever send it again.
constexpr uint32_t kRegisterRepeatMs = 2000;
constexpr int kRegisterMaxSends = 10;
// The opening datagrams are unreliable; a few in a row make it likely one gets through.
constexpr int kNatOpenings = 3;

}  // namespace

void RelayService::OnAddressInfo(const uint8_t* body, uint32_t length) {
    proto::AddressInfo info;
    if (!proto::Decode({body, length}, info)) return;
    if (info.kind != proto::AddressKind::kConnect && info.kind != proto::AddressKind::kUpdate)
        return;
    if (info.user_id == own_user_id_ && info.room_id == own_room_id_) {
        own_public_address_ = info.address;  // the port is the server's business
        EndRegistration(false);
        return;
    }
    MemberRecord after;
    if (!users_.set_public_address(MemberKey{info.user_id, info.room_id}, info.address, info.port,
                                   &after))
        return;
    if (info.kind == proto::AddressKind::kConnect) ConnectMember(after);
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
    const auto reg = proto::ToBytes(proto::AddressRegister{own_user_id_, own_room_id_});
    peers_.SendToPeer(server_address_, register_port_, proto::peer::kAddressRegister, reg.data(),
                      uint32_t(reg.size()));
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
        SendGreeting(proto::peer::kHello, r.private_address, r.private_port);
        return;
    }
    if (r.public_address == r.private_address) {  // no NAT in front of it
        SendGreeting(proto::peer::kHello, r.public_address, r.public_port);
        return;
    }
    for (int i = 0; i < kNatOpenings; ++i) peers_.OpenNat(r.public_address, r.public_port);

    const uint16_t udp_port = server_udp_port_;
    if (udp_port == 0) {
        // No room information yet, so no endpoint to ask; the next report tries again.
        DebugLog("PunchRequest for %u not sent: room server UDP port unknown\n", r.user_id);
        return;
    }
    proto::PunchRequest punch;
    punch.user_id = own_user_id_;
    punch.room_id = own_room_id_;
    punch.gateway = r.gateway;
    punch.address = r.public_address;
    punch.port = r.public_port;
    const auto body = proto::ToBytes(punch);
    peers_.SendToPeer(server_address_, udp_port, proto::peer::kPunchRequest, body.data(),
                      uint32_t(body.size()));
}

void RelayService::SendGreeting(uint16_t type, uint32_t address, uint16_t port) {
    const auto body = proto::ToBytes(proto::Hello{own_user_id_, own_room_id_});
    peers_.SendToPeer(address, port, type, body.data(), uint32_t(body.size()));
}
