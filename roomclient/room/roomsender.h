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

// What became of a send. The two failures differ for the user: without a send buffer the chat
// says so; a send the link refuses (link down, or its queue full) passes silently.
enum class SendOutcome : uint8_t {
    kSent,      // queued on the link
    kNoBuffer,  // no send buffer to be had (none left, or the body is larger than any)
    kRefused,   // the link did not take it, or the record did not encode
};

class RoomSender {
public:
    explicit RoomSender(call_back& link) : link_(link) {}

    // M: a proto::to_relay message.
    template <class M>
    SendOutcome Send(const M& message) {
        const auto& record = static_cast<const typename M::Body&>(message);
        const size_t size = EncodedSize(record);
        if (size == 0) return SendBody(M::kType, {});
        const std::vector<uint8_t> body = proto::ToBytes(record);
        return body.empty() ? SendOutcome::kRefused : SendBody(M::kType, body);
    }

    // A body already in its wire form (a frame the camera's coder wrapped, for one).
    SendOutcome SendBody(uint16_t type, std::span<const uint8_t> body);

private:
    call_back& link_;
};
