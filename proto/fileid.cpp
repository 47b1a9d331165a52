/*
 * Reads and writes a document's size and fingerprint in one fixed order, and gives the same bytes
 * as an array.
 */
#include "proto/fileid.h"

namespace proto {

bool Decode(std::span<const uint8_t> bytes, FileId& out) {
    out = FileId{};
    if (bytes.size() < kFileIdSize) return false;
    ByteReader r(bytes.data(), bytes.size());
    out.size = r.U64();
    r.Bytes(out.fingerprint, kFingerprintSize);
    return r.ok();
}

bool Encode(const FileId& id, ByteWriter& w) {
    w.U64(id.size);
    w.Bytes(id.fingerprint, kFingerprintSize);
    return w.ok();
}

std::array<uint8_t, kFileIdSize> FileIdBytes(const FileId& id) {
    std::array<uint8_t, kFileIdSize> bytes{};
    ByteWriter w(bytes.data(), bytes.size());
    // The buffer has exactly the 8 + 20 bytes written, so the result is not looked at.
    Encode(id, w);
    return bytes;
}

}  // namespace proto
