/*
 * Turns the converted-document record into its fixed byte form and back; Decode and Encode walk
 * the same field order, so a change to one needs the other and kDocCacheRecordSize.
 */
#include "proto/doccache.h"

namespace proto {

bool Decode(std::span<const uint8_t> body, DocCacheRecord& out) {
    if (body.size() != kDocCacheRecordSize) return false;
    ByteReader r(body.data(), body.size());
    // Each half takes 8 + 20 + 260 = 288 bytes, and the two make 576.
    out.source_size = r.U64();
    r.Bytes(out.source_fingerprint, kFingerprintSize);
    out.source_path = r.FixedText(kDocCachePathSize);
    out.swf_size = r.U64();
    r.Bytes(out.swf_fingerprint, kFingerprintSize);
    out.swf_path = r.FixedText(kDocCachePathSize);
    return r.ok() && r.remaining() == 0;
}

size_t EncodedSize(const DocCacheRecord&) {
    return kDocCacheRecordSize;
}

bool Encode(const DocCacheRecord& r, ByteWriter& w) {
    w.U64(r.source_size);
    w.Bytes(r.source_fingerprint, kFingerprintSize);
    w.FixedText(r.source_path, kDocCachePathSize);
    w.U64(r.swf_size);
    w.Bytes(r.swf_fingerprint, kFingerprintSize);
    w.FixedText(r.swf_path, kDocCachePathSize);
    return w.ok();
}

}  // namespace proto
