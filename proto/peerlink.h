// Bodies of the UDP link between relay services and to the room server's UDP endpoint (framed
// by PeerHeader). Video frames between relay services are the VideoFrame of locallink.h.
//
// Each decoder reads its record from the start of the body and ignores bytes after it; it
// refuses a body shorter than the record or above kMaxPeerBody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/bytes.h"
#include "proto/memberrecord.h"

namespace proto {

// AddressRegister (1030, relay to the endpoint): {own user id, own room id, 0}.
inline constexpr size_t kAddressRegisterSize = 12;
struct AddressRegister {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
};
bool Decode(std::span<const uint8_t> body, AddressRegister& out);
inline size_t EncodedSize(const AddressRegister&) {
    return kAddressRegisterSize;
}
bool Encode(const AddressRegister& m, ByteWriter& w);

// PunchRequest (1003, relay to the endpoint): contact a member behind another NAT.
inline constexpr size_t kPunchRequestSize = 18;
struct PunchRequest {
    uint32_t user_id = 0;  // own
    uint32_t room_id = 0;  // own
    uint32_t gateway = 0;  // the member's, network order
    uint32_t address = 0;  // the member's public address, network order
    uint16_t port = 0;     // the member's public port
};
bool Decode(std::span<const uint8_t> body, PunchRequest& out);
inline size_t EncodedSize(const PunchRequest&) {
    return kPunchRequestSize;
}
bool Encode(const PunchRequest& m, ByteWriter& w);

// ProbeRequest (1004, from the endpoint): send a ProbeReply to the address, then report back.
inline constexpr size_t kProbeRequestSize = 10;
struct ProbeRequest {
    uint32_t token = 0;
    uint32_t address = 0;  // network order
    uint16_t port = 0;
};
bool Decode(std::span<const uint8_t> body, ProbeRequest& out);
inline size_t EncodedSize(const ProbeRequest&) {
    return kProbeRequestSize;
}
bool Encode(const ProbeRequest& m, ByteWriter& w);

// ProbeReply (1005, relay to relay).
inline constexpr size_t kProbeReplySize = 14;
struct ProbeReply {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t private_address = 0;  // network order
    uint16_t udp_port = 0;
};
bool Decode(std::span<const uint8_t> body, ProbeReply& out);
inline size_t EncodedSize(const ProbeReply&) {
    return kProbeReplySize;
}
bool Encode(const ProbeReply& m, ByteWriter& w);

// ProbeReport (1006, relay back to the sender of the ProbeRequest).
inline constexpr size_t kProbeReportSize = 8 + kProbeRequestSize;
struct ProbeReport {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    ProbeRequest probe;  // as it arrived
};
bool Decode(std::span<const uint8_t> body, ProbeReport& out);
inline size_t EncodedSize(const ProbeReport&) {
    return kProbeReportSize;
}
bool Encode(const ProbeReport& m, ByteWriter& w);

// HelloRequest (1007, from the endpoint): say Hello to a member at this address.
inline constexpr size_t kHelloRequestSize = 10;
struct HelloRequest {
    uint32_t user_id = 0;  // the member
    uint32_t address = 0;  // network order
    uint16_t port = 0;
};
bool Decode(std::span<const uint8_t> body, HelloRequest& out);
inline size_t EncodedSize(const HelloRequest&) {
    return kHelloRequestSize;
}
bool Encode(const HelloRequest& m, ByteWriter& w);

// Hello (1008) and HelloAck (1009): {own user id, own room id} (memberrecord.h).
using Hello = MemberKey;
using HelloAck = MemberKey;

}  // namespace proto
