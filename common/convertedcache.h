// The converted-document cache: a record file per converted source in the folder `files`,
// found again by the source's content whatever its name (proto/doccache.h holds the record).
#pragma once

#include <cstdint>
#include <string>

#include "common/fingerprint.h"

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
