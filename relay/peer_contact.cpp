// Peer contact: the room server's address reports, and making contact with a member directly
// or through the room server's UDP endpoint. The UDP side of the exchange is in
// peer_handlers.cpp.
#include "common/bytes.h"
#include "proto/codec.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "platform/debuglog.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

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
        return;
    }
    MemberRecord after;
    if (!users_.set_public_address(MemberKey{info.user_id, info.room_id}, info.address, info.port,
                                   &after))
        return;
    if (info.kind == proto::AddressKind::kConnect) ConnectMember(after);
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
