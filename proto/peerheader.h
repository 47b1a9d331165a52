// The 8-byte header in front of every message on the UDP peer link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/bytes.h"

namespace proto {

inline constexpr size_t kPeerHeaderSize = 8;
inline constexpr uint8_t kPeerHeaderMarker = 16;
// The longest message (header included) a connection's stream accepts; no peer message comes
// near it, and a header announcing more loses the stream.
inline constexpr uint32_t kMaxPeerMessage = 1u << 20;
inline constexpr uint32_t kMaxPeerBody = kMaxPeerMessage - kPeerHeaderSize;

// Total length (header included) travels big-endian, the type little-endian; the last two bytes
// are written as 0 and 16 and never looked at.
struct PeerHeader {
    uint32_t length = 0;
    uint16_t type = 0;
    uint8_t zero = 0;
    uint8_t marker = kPeerHeaderMarker;
};

bool Decode(std::span<const uint8_t> bytes, PeerHeader& out);
inline size_t EncodedSize(const PeerHeader&) {
    return kPeerHeaderSize;
}
// Writes the length and type; the last two bytes always go out as 0 and 16.
bool Encode(const PeerHeader& h, ByteWriter& w);

// The header of a message of `total_length` bytes, into kPeerHeaderSize bytes at `out`.
void WritePeerHeader(uint8_t* out, uint32_t total_length, uint16_t type);
bool ReadPeerHeader(const uint8_t* in, size_t size, PeerHeader* out);

}  // namespace proto
