// The converted-document record: which SWF was made from which source content, kept as the
// only record of files/<F>.dbf (F: the source's fingerprint in 40 upper-case hex digits), so
// that loading the same unchanged document again reuses its SWF (common/convertedcache.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/fileid.h"

namespace proto {

inline constexpr size_t kDocCacheRecordSize = 576;
inline constexpr size_t kDocCachePathSize = 260;  // a NUL-terminated path field

struct DocCacheRecord {
    uint64_t source_size = 0;
    uint8_t source_fingerprint[kFingerprintSize] = {};
    std::string source_path;  // at most kDocCachePathSize - 1 bytes are kept
    uint64_t swf_size = 0;
    uint8_t swf_fingerprint[kFingerprintSize] = {};
    std::string swf_path;
};

// Exactly kDocCacheRecordSize bytes; anything shorter or longer is refused.
bool Decode(std::span<const uint8_t> body, DocCacheRecord& out);
size_t EncodedSize(const DocCacheRecord& r);
bool Encode(const DocCacheRecord& r, ByteWriter& w);

}  // namespace proto
