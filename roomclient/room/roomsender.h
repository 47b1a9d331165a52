// The one door to the link for sending: typed records of the wire library, encoded into a send
// buffer of the panel interface and queued under their message number. It keeps no state, so
// the user-interface thread and the camera's capture thread may send through it at once (the
// link takes sends from several threads and keeps each thread's order).
//
//   sender.Send(proto::to_relay::HandRaise{});
//   sender.Send(proto::to_relay::ViewControl{{proto::ViewKind::kViewPage, 2}});
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"

class call_back;

class RoomSender {
public:
    explicit RoomSender(call_back& link) : link_(link) {}

    // M: a proto::to_relay message. False when it could not be encoded or queued (no send
    // buffer, or the link is down).
    template <class M>
    bool Send(const M& message) {
        const auto& record = static_cast<const typename M::Body&>(message);
        const size_t size = EncodedSize(record);
        if (size == 0) return SendBody(M::kType, {});
        const std::vector<uint8_t> body = proto::ToBytes(record);
        return !body.empty() && SendBody(M::kType, body);
    }

    // A body already in its wire form (a frame the camera's coder wrapped, for one).
    bool SendBody(uint16_t type, std::span<const uint8_t> body);

private:
    call_back& link_;
};
