/*
 * Writes and reads the eight-byte packet header: two zero bytes, ignored on reading, then type and
 * length. Short input leaves *out unchanged.
 */
#include "common/packetheader.h"

#include "common/bytes.h"

void PacketHeader::Encode(uint8_t* out) const {
    ByteWriter w(out, kSize);
    w.U16(0);
    w.U16(type);
    w.U32(length);
}

bool PacketHeader::Decode(const uint8_t* data, size_t size, PacketHeader* out) {
    ByteReader r(data, size);
    r.Skip(2);
    uint16_t type = r.U16();
    uint32_t length = r.U32();
    if (!r.ok()) return false;
    out->type = type;
    out->length = length;
    return true;
}
