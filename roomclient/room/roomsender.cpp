/*
 * Copies a finished body into a send buffer of the link and queues it under its message number.
 */
#include "roomclient/room/roomsender.h"

#include <cstring>

#include "proto/packetheader.h"
#include "roomclient/room/callback.h"

SendOutcome RoomSender::SendBody(uint16_t type, std::span<const uint8_t> body) {
    if (body.size() > proto::kMaxPacketBody) return SendOutcome::kNoBuffer;
    uint8_t* out = nullptr;
    PacketBuffer* buffer = link_.GetSendBuffer(static_cast<uint32_t>(body.size()), &out);
    if (!buffer) return SendOutcome::kNoBuffer;
    // An empty span may hold a null pointer, which memcpy must not get.
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    return link_.SendPacket(buffer, type) ? SendOutcome::kSent : SendOutcome::kRefused;
}
