/*
 * Encodes and decodes the bodies of the UDP peer messages, without the header that precedes them.
 * Each decoder checks the body size before reading its fields in the order the matching encoder
 * writes them. Addresses go through Raw32, which keeps them in network byte order, while ids and
 * ports are converted as numbers.
 */
#include "proto/peerlink.h"

#include "proto/codec.h"
#include "proto/peerheader.h"

namespace proto {

namespace {

// The limit is the longest message less its 8-byte header: 1048576 - 8 = 1048568 bytes.
bool Fixed(std::span<const uint8_t> body, size_t fixed) {
    return SizeFits(body.size(), fixed, kMaxPeerBody);
}

}  // namespace

bool Decode(std::span<const uint8_t> body, AddressRegister& out) {
    if (!Fixed(body, kAddressRegisterSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    return r.ok();
}

bool Encode(const AddressRegister& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    // A last word goes out as zero; the decoder above reads just the two ids before it.
    w.U32(0);
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, PunchRequest& out) {
    if (!Fixed(body, kPunchRequestSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.gateway = r.Raw32();
    out.address = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

bool Encode(const PunchRequest& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.Raw32(m.gateway);
    w.Raw32(m.address);
    w.U16(m.port);
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, ProbeRequest& out) {
    if (!Fixed(body, kProbeRequestSize)) return false;
    ByteReader r(body.data(), body.size());
    out.token = r.U32();
    out.address = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

bool Encode(const ProbeRequest& m, ByteWriter& w) {
    w.U32(m.token);
    w.Raw32(m.address);
    w.U16(m.port);
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, ProbeReply& out) {
    if (!Fixed(body, kProbeReplySize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.private_address = r.Raw32();
    out.udp_port = r.U16();
    return r.ok();
}

bool Encode(const ProbeReply& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.Raw32(m.private_address);
    w.U16(m.udp_port);
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, ProbeReport& out) {
    if (!Fixed(body, kProbeReportSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    // The two ids take 8 bytes and the nested record follows, checked by its own decoder. r.ok()
    // has to come first, because subspan(8) on a shorter body is undefined. If the nested decode
    // fails, the ids in the output are already set.
    return r.ok() && Decode(body.subspan(8), out.probe);
}

bool Encode(const ProbeReport& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    // The nested encoder appends to the same writer, so its result also covers the ids written
    // above.
    return Encode(m.probe, w);
}

bool Decode(std::span<const uint8_t> body, HelloRequest& out) {
    if (!Fixed(body, kHelloRequestSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.address = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

bool Encode(const HelloRequest& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.Raw32(m.address);
    w.U16(m.port);
    return w.ok();
}

}  // namespace proto
