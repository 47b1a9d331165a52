/*
 * Reads and writes the 8-byte TCP frame header; the member functions wrap the free ones for
 * callers holding raw pointers.
 */
#include "proto/packetheader.h"

namespace proto {

bool Encode(const PacketHeader& h, ByteWriter& w) {
    w.U16(0);
    w.U16(h.type);
    w.U32(h.length);
    return w.ok();
}

bool Decode(std::span<const uint8_t> bytes, PacketHeader& out) {
    ByteReader r(bytes.data(), bytes.size());
    r.Skip(2);
    uint16_t type = r.U16();
    uint32_t length = r.U32();
    // Checked before the output is touched, so short input leaves it unchanged.
    if (!r.ok()) return false;
    out.type = type;
    out.length = length;
    return true;
}

void PacketHeader::Encode(uint8_t* out) const {
    ByteWriter w(out, kSize);
    proto::Encode(*this, w);
}

bool PacketHeader::Decode(const uint8_t* data, size_t size, PacketHeader* out) {
    // A null pointer becomes an empty span, which decodes to false.
    return proto::Decode(std::span<const uint8_t>(data, data ? size : 0), *out);
}

}  // namespace proto
