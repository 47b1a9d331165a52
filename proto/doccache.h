// The converted-document record: which SWF was made from which source content, kept as the
// only record of files/<F>.dbf (F: the source's fingerprint in 40 upper-case hex digits), so
// that loading the same unchanged document again reuses its SWF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/fileid.h"
#include "proto/codec.h"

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

// The record file of a source fingerprint inside the folder `files`.
std::string DocCacheFileName(const std::string& files_folder,
                             const uint8_t fingerprint[kFingerprintSize]);

// A hit needs the same source content (fingerprint and size; its path and name do not matter)
// and the very SWF made from it, still present and unchanged; its path is then copied to
// *swf_path. A record whose item is not one whole record is no hit.
bool FindConvertedDoc(std::string* swf_path, const std::string& source,
                      const std::string& files_folder);

// Writes (or overwrites) the record of a finished conversion. False when the source cannot be
// fingerprinted, the SWF path does not fit its field, or the record file cannot be written.
bool RecordConvertedDoc(const std::string& source, const std::string& swf,
                        const std::string& files_folder);
