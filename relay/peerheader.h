// The 8-byte header in front of every message on the UDP peer link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

constexpr size_t kPeerHeaderSize = 8;
constexpr uint8_t kPeerHeaderMarker = 16;

// Total length (header included) travels big-endian, the type little-endian; the last two bytes
// are written as 0 and 16 and never looked at.
struct PeerHeader {
    uint32_t length = 0;
    uint16_t type = 0;
    uint8_t zero = 0;
    uint8_t marker = kPeerHeaderMarker;
};

inline void WritePeerHeader(uint8_t* out, uint32_t total_length, uint16_t type) {
    ByteWriter w(out, kPeerHeaderSize);
    w.U32BE(total_length);
    w.U16(type);
    w.U8(0);
    w.U8(kPeerHeaderMarker);
}

inline bool ReadPeerHeader(const uint8_t* in, size_t size, PeerHeader* out) {
    ByteReader r(in, size);
    PeerHeader h;
    h.length = r.U32BE();
    h.type = r.U16();
    h.zero = r.U8();
    h.marker = r.U8();
    if (!r.ok()) return false;
    *out = h;
    return true;
}
