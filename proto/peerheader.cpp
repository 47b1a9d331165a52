/*
 * Translates the UDP message header to and from bytes, with pointer wrappers around the span and
 * writer forms.
 */
#include "proto/peerheader.h"

namespace proto {

bool Decode(std::span<const uint8_t> bytes, PeerHeader& out) {
    ByteReader r(bytes.data(), bytes.size());
    PeerHeader h;
    // Byte order is mixed: length 20 arrives as 00 00 00 14, but type 1008 as F0 03.
    h.length = r.U32BE();
    h.type = r.U16();
    h.zero = r.U8();
    h.marker = r.U8();
    if (!r.ok()) return false;
    // Short input never reaches this copy.
    out = h;
    return true;
}

bool Encode(const PeerHeader& h, ByteWriter& w) {
    w.U32BE(h.length);
    w.U16(h.type);
    w.U8(0);
    w.U8(kPeerHeaderMarker);
    return w.ok();
}

void WritePeerHeader(uint8_t* out, uint32_t total_length, uint16_t type) {
    ByteWriter w(out, kPeerHeaderSize);
    Encode(PeerHeader{total_length, type}, w);
}

bool ReadPeerHeader(const uint8_t* in, size_t size, PeerHeader* out) {
    return Decode(std::span<const uint8_t>(in, in ? size : 0), *out);
}

}  // namespace proto
