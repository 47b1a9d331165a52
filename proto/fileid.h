// FileId: a shared document's size and the SHA-1 fingerprint of its sampled contents, as it
// names the document on the room server link and in the room information (28 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/bytes.h"

namespace proto {

inline constexpr size_t kFingerprintSize = 20;  // a SHA-1 digest
inline constexpr size_t kFileIdSize = 8 + kFingerprintSize;

struct FileId {
    uint64_t size = 0;
    uint8_t fingerprint[kFingerprintSize] = {};

    bool operator==(const FileId&) const = default;
};

// Wire form: u64 size little-endian, then the 20 fingerprint bytes as they stand. A longer
// body is accepted (a FileId is read from inside larger records); a shorter one leaves `out`
// zeroed.
bool Decode(std::span<const uint8_t> bytes, FileId& out);
inline size_t EncodedSize(const FileId&) {
    return kFileIdSize;
}
bool Encode(const FileId& id, ByteWriter& w);

// The 28 wire bytes, e.g. as a table key.
std::array<uint8_t, kFileIdSize> FileIdBytes(const FileId& id);

}  // namespace proto
