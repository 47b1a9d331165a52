/*
 * Remembers which SWF a source document was converted to, in a record file named after the
 * source's fingerprint. RecordConvertedDoc stores the identities of both files, and
 * FindConvertedDoc computes them again and compares, so an outdated record is simply a miss.
 * Nothing is kept in memory between calls.
 */
#include "common/convertedcache.h"

#include <cstring>

#include "common/recstore.h"
#include "platform/paths.h"
#include "proto/codec.h"
#include "proto/doccache.h"

std::string DocCacheFileName(const std::string& files_folder,
                             const uint8_t fingerprint[kFingerprintSize]) {
    return JoinPath(files_folder, FingerprintName(fingerprint) + ".dbf");
}

bool FindConvertedDoc(std::string* swf_path, const std::string& source,
                      const std::string& files_folder) {
    FileId now;
    if (!swf_path || !MakeFileId(source, &now)) return false;
    RecStore* store = recstore_open(DocCacheFileName(files_folder, now.fingerprint), kRecStoreRead);
    if (!store) return false;
    const uint8_t* item = nullptr;
    const int length = recstore_getItem(store, 0, &item);
    proto::DocCacheRecord record;
    // The item is decoded before the store is closed, because its bytes were handed out by the
    // store; afterwards only the decoded record is used.
    bool hit = length > 0 && proto::Decode({item, static_cast<size_t>(length)}, record);
    recstore_close(store);
    if (!hit) return false;

    FileId stored_source;
    stored_source.size = record.source_size;
    std::memcpy(stored_source.fingerprint, record.source_fingerprint, kFingerprintSize);
    // The file name carries the fingerprint alone, so this comparison is what also holds the size
    // to the source at hand.
    if (!(stored_source == now)) return false;
    FileId stored_swf;
    stored_swf.size = record.swf_size;
    std::memcpy(stored_swf.fingerprint, record.swf_fingerprint, kFingerprintSize);
    // Samples the SWF again on each lookup, so a deleted or rewritten SWF is a miss; *swf_path is
    // assigned only after this last check.
    if (!FileMatchesId(record.swf_path, stored_swf)) return false;
    *swf_path = record.swf_path;
    return true;
}

bool RecordConvertedDoc(const std::string& source, const std::string& swf,
                        const std::string& files_folder) {
    // A path cut to its field would name another file; such a record could never hit.
    if (swf.empty() || swf.size() >= proto::kDocCachePathSize) return false;
    FileId source_id;
    if (!MakeFileId(source, &source_id)) return false;
    FileId swf_id;
    MakeFileId(swf, &swf_id);  // an unreadable SWF keeps a zero fingerprint and never hits

    proto::DocCacheRecord record;
    record.source_size = source_id.size;
    std::memcpy(record.source_fingerprint, source_id.fingerprint, kFingerprintSize);
    record.source_path = source;
    record.swf_size = swf_id.size;
    std::memcpy(record.swf_fingerprint, swf_id.fingerprint, kFingerprintSize);
    record.swf_path = swf;
    uint8_t bytes[proto::kDocCacheRecordSize];
    if (!proto::EncodeInto(record, bytes, sizeof bytes)) return false;

    RecStore* store =
        recstore_open(DocCacheFileName(files_folder, source_id.fingerprint), kRecStoreCreate);
    if (!store) return false;
    // The result is held back so that the store is closed whether or not the write succeeded.
    const bool written = recstore_putItem(store, bytes, sizeof bytes);
    recstore_close(store);
    return written;
}
