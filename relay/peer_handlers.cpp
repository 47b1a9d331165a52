// UDP messages from other members' relay services and the room server's UDP endpoint.
//
// A datagram's source is all this service knows of its sender, and anyone can name a member in
// a body. So the room server's requests are taken only from its address, addresses are learned
// only from sources the member can send from, and video only from the member's known endpoints.
#include "common/bytes.h"
#include "platform/debuglog.h"
#include "relay/localmessages.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

constexpr uint32_t kProbeRequestMin = 10;  // token, address, port
constexpr uint32_t kProbeReplyMin = 14;
constexpr uint32_t kProbeReplySize = 14;   // own ids, own private address, own UDP port
constexpr uint32_t kProbeReportSize = 18;  // own ids, then the request's 10 bytes
constexpr uint32_t kHelloRequestMin = 10;  // member's user id, address, port
constexpr uint32_t kGreetingMin = 8;       // Hello, HelloAck

}  // namespace

bool RelayService::OnPeerPacket(uint32_t source_address, uint16_t source_port, uint16_t type,
                                const uint8_t* body, uint32_t length) {
    switch (type) {
        case peer::kProbeRequest:
            OnProbeRequest(source_address, source_port, body, length);
            break;
        case peer::kProbeReply:
            OnProbeReply(source_address, source_port, body, length);
            break;
        case peer::kHelloRequest:
            OnHelloRequest(source_address, body, length);
            break;
        case peer::kHello:
            OnGreeting(source_address, source_port, body, length, true);
            break;
        case peer::kHelloAck:
            OnGreeting(source_address, source_port, body, length, false);
            break;
        case peer::kPeerVideoFrame:
            OnPeerVideoFrame(source_address, source_port, body, length);
            break;
        default:
            break;
    }
    return true;
}

bool RelayService::FromRoomServer(uint32_t source_address) const {
    // By address only: the server may probe from another port to tell NAT kinds apart.
    return source_address == server_address_;
}

void RelayService::OnProbeRequest(uint32_t source_address, uint16_t source_port,
                                  const uint8_t* body, uint32_t length) {
    if (length < kProbeRequestMin) return;
    if (!FromRoomServer(source_address)) {
        DebugLog("ProbeRequest from %08x dropped: not the room server\n", source_address);
        return;
    }
    ByteReader in(body, length);
    in.U32();  // token: only echoed back
    const uint32_t to_address = in.Raw32();
    const uint16_t to_port = in.U16();
    if (!in.ok()) return;

    if (to_address != 0 && to_port != 0) {
        uint8_t reply[kProbeReplySize];
        ByteWriter out(reply, sizeof reply);
        out.U32(own_user_id_);
        out.U32(own_room_id_);
        out.Raw32(private_address_);
        out.U16(config_.own_udp_port);
        peers_.SendToPeer(to_address, to_port, peer::kProbeReply, reply, sizeof reply);
    }

    uint8_t report[kProbeReportSize];
    ByteWriter w(report, sizeof report);
    w.U32(own_user_id_);
    w.U32(own_room_id_);
    w.Bytes(body, kProbeRequestMin);
    peers_.SendToPeer(source_address, source_port, peer::kProbeReport, report, sizeof report);
}

void RelayService::OnProbeReply(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                                uint32_t length) {
    if (length < kProbeReplyMin) return;
    ByteReader in(body, length);
    const uint32_t user_id = in.U32();
    const uint32_t room_id = in.U32();
    // The address and port inside the body say where the member thinks it is; only the
    // datagram's source shows its NAT's mapping.
    users_.note_public_port(MemberKey{user_id, room_id}, source_address, source_port);
}

void RelayService::OnHelloRequest(uint32_t source_address, const uint8_t* body, uint32_t length) {
    if (length < kHelloRequestMin) return;
    if (!FromRoomServer(source_address)) {
        DebugLog("HelloRequest from %08x dropped: not the room server\n", source_address);
        return;
    }
    ByteReader in(body, length);
    const uint32_t user_id = in.U32();
    const uint32_t address = in.Raw32();
    uint16_t port = in.U16();
    // A learned port is a port of the member's public address; it says nothing of others.
    users_.with_user(MemberKey{user_id, own_room_id_}, [&](const MemberRecord& r) {
        if (r.alt_public_port != 0 && address == r.public_address) port = r.alt_public_port;
    });
    SendGreeting(peer::kHello, address, port);
}

void RelayService::OnGreeting(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                              uint32_t length, bool answer) {
    if (length < kGreetingMin) return;
    ByteReader in(body, length);
    const uint32_t user_id = in.U32();
    const uint32_t room_id = in.U32();
    users_.learn_peer_source(MemberKey{user_id, room_id}, own_public_address_, source_address,
                             source_port);
    if (answer) SendGreeting(peer::kHelloAck, source_address, source_port);
}

void RelayService::OnPeerVideoFrame(uint32_t source_address, uint16_t source_port,
                                    const uint8_t* body, uint32_t length) {
    if (length < kVideoFrameHeaderSize) return;
    ByteReader in(body, length);
    const uint32_t user_id = in.U32();
    const uint32_t room_id = in.U32();
    const uint32_t data_length = in.U32();  // after the two ids
    // The frame must lie inside the body: the room client trusts its length field.
    if (uint64_t{kVideoFrameHeaderSize} + data_length > length) return;

    bool known = false;
    users_.with_user(MemberKey{user_id, room_id}, [&](const MemberRecord& r) {
        known = IsMemberEndpoint(r, source_address, source_port);
    });
    if (!known) return;
    ToClient(local_out::kVideoFrame, body, length);
}
