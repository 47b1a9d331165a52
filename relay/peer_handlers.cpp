// UDP messages from other members' relay services and the room server's UDP endpoint.
//
// A datagram's source is all this service knows of its sender, and anyone can name a member in
// a body. So the room server's requests are taken only from its UDP endpoint, addresses are
// learned only from sources the member can send from, and video only from the member's known
// endpoints.
#include "platform/debuglog.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/peerlink.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

bool RelayService::OnPeerPacket(uint32_t source_address, uint16_t source_port, uint16_t type,
                                const uint8_t* body, uint32_t length) {
    switch (type) {
        case proto::peer::kProbeRequest:
            OnProbeRequest(source_address, source_port, body, length);
            break;
        case proto::peer::kProbeReply:
            OnProbeReply(source_address, source_port, body, length);
            break;
        case proto::peer::kHelloRequest:
            OnHelloRequest(source_address, source_port, body, length);
            break;
        case proto::peer::kHello:
            OnGreeting(source_address, source_port, body, length, true);
            break;
        case proto::peer::kHelloAck:
            OnGreeting(source_address, source_port, body, length, false);
            break;
        case proto::peer::kPeerVideoFrame:
            OnPeerVideoFrame(source_address, source_port, body, length);
            break;
        default:
            break;
    }
    return true;
}

bool RelayService::FromRoomServer(uint32_t source_address, uint16_t source_port) const {
    // Its UDP endpoint only: these requests make this service send to an address named in
    // their body, so another port of the same address (anyone behind it) is not enough.
    const uint16_t port = server_udp_port_;
    return port != 0 && source_address == server_address_ && source_port == port;
}

void RelayService::OnProbeRequest(uint32_t source_address, uint16_t source_port,
                                  const uint8_t* body, uint32_t length) {
    proto::ProbeRequest probe;
    if (!proto::Decode({body, length}, probe)) return;
    if (!FromRoomServer(source_address, source_port)) {
        DebugLog("ProbeRequest from %08x dropped: not the room server\n", source_address);
        return;
    }

    if (probe.address != 0 && probe.port != 0) {
        proto::ProbeReply reply;
        reply.user_id = own_user_id_;
        reply.room_id = own_room_id_;
        reply.private_address = private_address_;
        reply.udp_port = config_.own_udp_port;
        const auto out = proto::ToBytes(reply);
        peers_.SendToPeer(probe.address, probe.port, proto::peer::kProbeReply, out.data(),
                          uint32_t(out.size()));
    }

    // The token is only echoed back.
    const auto report = proto::ToBytes(proto::ProbeReport{own_user_id_, own_room_id_, probe});
    peers_.SendToPeer(source_address, source_port, proto::peer::kProbeReport, report.data(),
                      uint32_t(report.size()));
}

void RelayService::OnProbeReply(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                                uint32_t length) {
    proto::ProbeReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    // The address and port inside the body say where the member thinks it is; only the
    // datagram's source shows its NAT's mapping.
    users_.note_public_port(MemberKey{reply.user_id, reply.room_id}, source_address, source_port);
}

void RelayService::OnHelloRequest(uint32_t source_address, uint16_t source_port,
                                  const uint8_t* body, uint32_t length) {
    proto::HelloRequest hello;
    if (!proto::Decode({body, length}, hello)) return;
    if (!FromRoomServer(source_address, source_port)) {
        DebugLog("HelloRequest from %08x dropped: not the room server\n", source_address);
        return;
    }
    uint16_t port = hello.port;
    // A learned port is a port of the member's public address; it says nothing of others.
    users_.with_user(MemberKey{hello.user_id, own_room_id_}, [&](const MemberRecord& r) {
        if (r.alt_public_port != 0 && hello.address == r.public_address) port = r.alt_public_port;
    });
    SendGreeting(proto::peer::kHello, hello.address, port);
}

void RelayService::OnGreeting(uint32_t source_address, uint16_t source_port, const uint8_t* body,
                              uint32_t length, bool answer) {
    proto::Hello hello;
    if (!proto::Decode({body, length}, hello)) return;
    users_.learn_peer_source(hello, own_public_address_, source_address, source_port);
    if (answer) SendGreeting(proto::peer::kHelloAck, source_address, source_port);
}

void RelayService::OnPeerVideoFrame(uint32_t source_address, uint16_t source_port,
                                    const uint8_t* body, uint32_t length) {
    // The frame must lie inside the body: the room client trusts its length field.
    proto::VideoFrame frame;
    if (!proto::Decode({body, length}, frame)) return;

    bool known = false;
    users_.with_user(MemberKey{frame.sender, frame.room_id}, [&](const MemberRecord& r) {
        known = IsMemberEndpoint(r, source_address, source_port);
    });
    if (!known) return;
    ToClient(proto::local_out::kVideoFrame, body, length);
}
