// The shape every record codec of this folder shares.
//
// For a record type R (a plain struct of its fields, its sizes as named constants):
//   bool Decode(std::span<const uint8_t> body, R& out);
//       false when the body is shorter than R's fixed part, a length field reaches past the
//       body, or the body is larger than R can be (for the link records: above the frame limit
//       of R's link); `out` is then unspecified. A record that may be longer than it reads
//       ("N bytes or more") accepts a longer body and ignores the rest; so do the link records,
//       whose bodies the relay passes on whole.
//   size_t EncodedSize(const R& r);
//   bool Encode(const R& r, ByteWriter& w);   // writes exactly EncodedSize(r) bytes
// Fixed character arrays are NUL-terminated and zero-filled on the wire (ByteWriter::FixedText)
// and read only up to their field (ByteReader::FixedText). Reserved bytes are written as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/bytes.h"

namespace proto {

// True when a fixed part of `fixed` bytes followed by `variable` more fits in `body` bytes;
// computed without overflow whatever the (outside) values are.
bool Fits(uint64_t fixed, uint64_t variable, size_t body);

// True when a body of `size` bytes holds a fixed part of `fixed` bytes and stays within
// `limit`, the frame limit of the link the record travels on.
inline bool SizeFits(size_t size, size_t fixed, size_t limit) {
    return size >= fixed && size <= limit;
}

// The bytes of one record, for tests and for callers without a send buffer of their own.
template <class R>
std::vector<uint8_t> ToBytes(const R& r) {
    std::vector<uint8_t> out(EncodedSize(r));
    ByteWriter w(out.data(), out.size());
    if (!Encode(r, w) || !w.ok() || w.pos() != out.size()) out.clear();
    return out;
}

// Encodes into a caller's buffer of exactly `size` bytes (a send buffer's body).
template <class R>
bool EncodeInto(const R& r, uint8_t* body, size_t size) {
    if (size != EncodedSize(r)) return false;
    ByteWriter w(body, size);
    return Encode(r, w) && w.ok() && w.pos() == size;
}

}  // namespace proto
