// File identity of a shared document: its size and a SHA-1 fingerprint of sampled contents,
// so that a large file is recognised without reading it whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sha1.h"
#include "proto/bytes.h"
#include "proto/fileid.h"

// The identity itself, its wire form and its sizes are proto's.
using proto::FileId;
using proto::FileIdBytes;
using proto::kFileIdSize;
using proto::kFingerprintSize;
static_assert(kFingerprintSize == kSha1DigestSize);

constexpr size_t kFingerprintHexSize = 2 * kFingerprintSize;  // 40 digits, the cache file name
// Files below kSampleTotal bytes are digested whole; larger ones by three windows of
// kSampleWindow bytes at the start, at one third of the size and at the end.
constexpr uint32_t kSampleWindow = 20480;
constexpr uint32_t kSampleTotal = 3 * kSampleWindow;  // 61440

// Fingerprint of the file at path: 1 when written, 0 when the file cannot be opened, is not a
// regular file, is empty, or reads short (out is then untouched).
int DigestFileSample(const std::string& path, uint8_t out[kFingerprintSize]);
// The same for an open descriptor whose size the caller knows; reads with pread, so the file
// offset is not moved. 0 when size is 0 or fewer bytes than size promises can be read.
int DigestOpenFile(int fd, uint64_t size, uint8_t out[kFingerprintSize]);

// The FileId of the file at path, zeroed first. Size and fingerprint come from one open
// descriptor. True when the fingerprint was computed; otherwise the fingerprint stays zero and
// the size is the file system's (0 for a missing file).
bool MakeFileId(const std::string& path, FileId* id);
// True when path names a regular file whose size and fingerprint both equal the id's.
// A file that cannot be fingerprinted (unreadable, empty) never matches.
bool FileMatchesId(const std::string& path, const FileId& id);

// The 40 upper-case hexadecimal digits that name a document's cache file.
std::string FingerprintName(const uint8_t fingerprint[kFingerprintSize]);
