// natlink's datagram format: every datagram's header and what each type may carry.
//
// Threads: plain functions over the caller's bytes, with no state of their own; any thread may
// call them, and no lock is taken.
#include "common/natlink.h"

#include "proto/bytes.h"

namespace natlink_wire {

// Fields are read into a local Packet and copied out only once every check has passed, so a
// rejected datagram leaves *out as it was.
bool Parse(const uint8_t* bytes, size_t size, Packet* out) {
    if (!bytes || !out || size < kHeaderSize || size > kMaxDatagram) return false;
    ByteReader r(bytes, size);
    if (r.U16() != kMagic || r.U8() != kVersion) return false;
    Packet p;
    p.type = r.U8();
    p.src_nonce = r.U32();
    p.dst_nonce = r.U32();
    p.seq = r.U32();
    p.ack = r.U32();
    p.edge = r.U32();
    p.sack = r.U32();
    p.length = r.U16();
    // The length field must match the bytes after the header exactly: a length of 9 followed by 10
    // bytes fails just as a short datagram does.
    if (!r.ok() || p.length != r.remaining()) return false;
    switch (p.type) {
        case kData:
            if (p.length == 0 || p.length > kMaxSegmentData || p.src_nonce == 0) return false;
            break;
        case kAck:
        case kPing:
            if (p.length != 0 || p.src_nonce == 0) return false;
            break;
        case kReset:
            if (p.length != 0 || (p.dst_nonce == 0 && p.src_nonce == 0)) return false;
            break;
        case kOpen:
            if (p.length != 0) return false;
            break;
        case kChallenge:
            if (p.length != 0 || p.src_nonce == 0 || p.dst_nonce == 0) return false;
            break;
        default:
            return false;
    }
    // The payload is not copied: data points into the caller's bytes and lasts only as long as
    // they do.
    p.data = p.length ? r.cursor() : nullptr;
    *out = p;
    return true;
}

// Writes the fields in the order Parse reads them, so the two must change together. Returns 0 on
// failure. Nonces are written as given, though Parse rejects some zero ones.
size_t Encode(const Packet& p, uint8_t* out, size_t capacity) {
    if (!out || p.length > kMaxSegmentData || (p.length && !p.data)) return 0;
    if ((p.type == kData) != (p.length != 0)) return 0;
    size_t size = kHeaderSize + p.length;
    if (size > capacity) return 0;
    ByteWriter w(out, capacity);
    w.U16(kMagic);
    w.U8(kVersion);
    w.U8(p.type);
    w.U32(p.src_nonce);
    w.U32(p.dst_nonce);
    w.U32(p.seq);
    w.U32(p.ack);
    w.U32(p.edge);
    w.U32(p.sack);
    w.U16(p.length);
    w.Bytes(p.data, p.length);
    return w.ok() ? size : 0;
}

}  // namespace natlink_wire
