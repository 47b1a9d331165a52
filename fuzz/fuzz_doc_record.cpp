// The converted-document record file on arbitrary contents: read through the record-file
// library, decoded, and looked up as the room client looks it up (the source is a fixed
// document whose record file this input becomes). A record that decodes must encode back to a
// record that decodes to the same fields.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/convertedcache.h"
#include "common/recstore.h"
#include "fuzz/support/cachefiles.h"
#include "fuzz/support/scratchdir.h"
#include "proto/codec.h"
#include "proto/doccache.h"

namespace {

void CheckRoundTrip(const uint8_t* item, int length) {
    proto::DocCacheRecord record;
    if (length <= 0 || !proto::Decode({item, static_cast<size_t>(length)}, record)) return;
    if (record.source_path.size() >= proto::kDocCachePathSize + 1 ||
        record.swf_path.size() >= proto::kDocCachePathSize + 1)
        std::abort();
    const std::vector<uint8_t> again = proto::ToBytes(record);
    proto::DocCacheRecord back;
    if (again.size() != proto::kDocCacheRecordSize || !proto::Decode(again, back)) std::abort();
    // A field without a NUL loses its last byte to the terminator when written again.
    auto kept = [](const std::string& s) { return s.substr(0, proto::kDocCachePathSize - 1); };
    if (back.source_size != record.source_size || back.swf_size != record.swf_size ||
        back.source_path != kept(record.source_path) || back.swf_path != kept(record.swf_path) ||
        std::memcmp(back.source_fingerprint, record.source_fingerprint, proto::kFingerprintSize) != 0 ||
        std::memcmp(back.swf_fingerprint, record.swf_fingerprint, proto::kFingerprintSize) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        fuzzcache::WriteFiles();
        return FuzzScratchDir("cache");
    }();
    static const std::string record_file = [] {
        uint8_t fp[kFingerprintSize];
        if (DigestFileSample(fuzzdoc::kSharedDocumentPath, fp) != 1) std::abort();
        return DocCacheFileName(folder, fp);
    }();
    // Written plainly: a flush to the disk per input would make the run crawl.
    FILE* f = std::fopen(record_file.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

    if (RecStore* store = recstore_open(record_file, kRecStoreRead)) {
        const int count = recstore_getCount(store);
        if (count < 0) std::abort();
        for (int i = 0; i < count && i < 8; ++i) {
            const uint8_t* item = nullptr;
            const int length = recstore_getItem(store, i, &item);
            if (length < 0 || (length > 0 && !item)) std::abort();
            CheckRoundTrip(item, length);
        }
        recstore_close(store);
    }
    std::string movie;
    if (FindConvertedDoc(&movie, fuzzdoc::kSharedDocumentPath, folder)) {
        if (movie.empty() || movie.size() >= proto::kDocCachePathSize) std::abort();
    }
    return 0;
}
