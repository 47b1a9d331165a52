// Record files: a short sequence of opaque records kept in one small file of our own format.
// Every write replaces the whole file through a temporary name, so a reader never sees a half
// written file; every length is checked when the file is read, and a file that does not add up
// is refused whole.
//
// File: "KREC", u16 format version 1, u16 0, u32 record count, then per record a u32 length
// and that many bytes; nothing after the last record. All numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RecStore;

// Modes of recstore_open.
inline constexpr int kRecStoreRead = 0;    // an existing file, read only
inline constexpr int kRecStoreCreate = 1;  // a new or emptied file (written at once)
inline constexpr int kRecStoreAppend = 2;  // an existing file, records added after its own
// Or'ed into the mode: the file is written readable and writable by its owner only (0600).
inline constexpr int kRecStorePrivate = 0x100;

// Limits of what is read and written; a file beyond them is refused.
inline constexpr size_t kRecStoreMaxFile = 4u << 20;
inline constexpr size_t kRecStoreMaxItem = 64u << 10;
inline constexpr size_t kRecStoreHeaderSize = 12;

// A handle, or nullptr when the file is missing, malformed, or cannot be created (a missing
// folder is not made).
RecStore* recstore_open(const std::string& path, int mode);
// The number of records; 0 for no handle.
int recstore_getCount(const RecStore* store);
// The length of record `index` (from 0) and its bytes in *record, which stay valid until the
// handle is closed; 0 or less when there is no such record.
int recstore_getItem(const RecStore* store, int index, const uint8_t** record);
// Adds a record after the others and writes the file; false (the file unchanged) for a read
// handle, an empty or oversized record, a full file, or a failed write.
bool recstore_putItem(RecStore* store, const void* record, size_t length);
void recstore_close(RecStore* store);
