// The 8-byte frame header of the local link and the room server's TCP link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/bytes.h"

namespace proto {

// Wire order, little-endian: u16 reserved (always 0, never read), u16 type, u32 body length.
struct PacketHeader {
    static constexpr size_t kSize = 8;

    uint16_t type = 0;
    uint32_t length = 0;  // body bytes after the header

    // Writes the header into kSize bytes at `out`.
    void Encode(uint8_t* out) const;
    // Reads a header from `data`; false when fewer than kSize bytes are given.
    static bool Decode(const uint8_t* data, size_t size, PacketHeader* out);
};

// The largest body either end of a TCP link accepts. The biggest messages of the system (video
// frames, document pieces) are a few kilobytes; a header announcing more is garbage or hostile,
// and the link carrying it is closed. Every record of these links refuses a larger body too.
inline constexpr uint32_t kMaxPacketBody = 1u << 20;
inline constexpr uint32_t kMaxPacketFrame = kMaxPacketBody + PacketHeader::kSize;

// The codec shape of codec.h, for building frames field by field.
bool Decode(std::span<const uint8_t> bytes, PacketHeader& out);
inline size_t EncodedSize(const PacketHeader&) {
    return PacketHeader::kSize;
}
bool Encode(const PacketHeader& h, ByteWriter& w);

}  // namespace proto
